// A Windows target and sender written from doc/protocol.md alone, without libdedive, with
// the interfaces dedive-conformance speaks to. With a fault named, each breaks the protocol in
// that one way, so that the kit is shown to find it:
//
//   raw-windows target [null-dacl]           events anyone may set
//   raw-windows sender [creates | all-rights | slashes] 9|8 [TEXT]
//                                            makes the event when there is none, asks for
//                                            every right where setting needs one, or sends
//                                            to a text with "/" or "\" as to any other

#include <windows.h>
// sddl.h needs windows.h before it.
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring event_name(const wchar_t* base, const wchar_t* text) {
  return text == nullptr ? base : std::wstring(base) + L"_" + text;
}

// Its own user and SYSTEM, each with every right; nobody else.
bool own_user_only(SECURITY_ATTRIBUTES& attributes) {
  HANDLE token = nullptr;
  alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  LPWSTR sid = nullptr;
  const bool named =
      OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0 &&
      GetTokenInformation(token, TokenUser, user, sizeof user, &size) != 0 &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid) != 0;
  if (token != nullptr) {
    CloseHandle(token);
  }
  if (!named) {
    return false;
  }
  const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")(A;;GA;;;SY)";
  LocalFree(sid);
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(
             sddl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr) != 0;
}

void say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

int be_target(bool null_dacl) {
  const wchar_t* text = _wgetenv(L"DEDIVE_INSTANCE");
  if (text == nullptr || std::wcspbrk(text, L"/\\") != nullptr) {
    return 2;
  }
  SECURITY_DESCRIPTOR open_to_all;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &open_to_all, FALSE};
  InitializeSecurityDescriptor(&open_to_all, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&open_to_all, TRUE, nullptr, FALSE);
  if (!null_dacl && !own_user_only(attributes)) {
    return 2;
  }
  HANDLE events[2] = {nullptr, nullptr};
  const wchar_t* bases[2] = {L"VQ_KILL_EVENT", L"VQ_INTERRUPT_EVENT"};
  for (int i = 0; i < 2; ++i) {
    // Auto-reset: the wait that sees a set takes it.
    events[i] = CreateEventW(&attributes, FALSE, FALSE, event_name(bases[i], text).c_str());
    if (events[i] == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
      for (HANDLE event : events) {
        if (event != nullptr) {
          CloseHandle(event);
        }
      }
      say("taken");
      return 3;
    }
  }
  say("ready");
  for (;;) {
    // The lower index first: kill, when both are set.
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) {
      say("kill");
      break;
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      say("interrupt");
    } else {
      return 2;
    }
  }
  CloseHandle(events[0]);
  CloseHandle(events[1]);
  return 0;
}

int send(const wchar_t* fault, const wchar_t* request, const wchar_t* text) {
  const wchar_t* base = std::wcscmp(request, L"9") == 0   ? L"VQ_KILL_EVENT"
                        : std::wcscmp(request, L"8") == 0 ? L"VQ_INTERRUPT_EVENT"
                                                          : nullptr;
  if (base == nullptr) {
    return 1;
  }
  if (std::wcscmp(fault, L"slashes") != 0 && text != nullptr &&
      std::wcspbrk(text, L"/\\") != nullptr) {
    return 2;  // no target can have it
  }
  const std::wstring name = event_name(base, text);
  const DWORD rights =
      std::wcscmp(fault, L"all-rights") == 0 ? EVENT_ALL_ACCESS : EVENT_MODIFY_STATE;
  HANDLE event = std::wcscmp(fault, L"creates") == 0
                     ? CreateEventW(nullptr, FALSE, FALSE, name.c_str())
                     : OpenEventW(rights, FALSE, name.c_str());
  if (event == nullptr) {
    return 2;
  }
  const BOOL set = SetEvent(event);
  CloseHandle(event);
  return set != 0 ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc >= 2 && std::wcscmp(argv[1], L"target") == 0) {
    return be_target(argc == 3 && std::wcscmp(argv[2], L"null-dacl") == 0);
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"sender") == 0) {
    const bool faulty = std::wcscmp(argv[2], L"creates") == 0 ||
                        std::wcscmp(argv[2], L"all-rights") == 0 ||
                        std::wcscmp(argv[2], L"slashes") == 0;
    const int next = faulty ? 3 : 2;
    if (argc == next + 1 || argc == next + 2) {
      return send(faulty ? argv[2] : L"", argv[next], argc == next + 2 ? argv[next + 1] : nullptr);
    }
  }
  std::fputs(
      "usage: raw-windows target [null-dacl] | sender [creates | all-rights | slashes] "
      "9|8 [TEXT]\n",
      stderr);
  return 1;
}
