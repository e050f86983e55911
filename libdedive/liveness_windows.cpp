#include "liveness_windows.h"

#include <cstring>

namespace dedive {

namespace {

constexpr char kill_base[] = "VQ_KILL_EVENT";
constexpr char interrupt_base[] = "VQ_INTERRUPT_EVENT";
constexpr wchar_t pipe_prefix[] = L"\\\\.\\pipe\\VQ_T";

using GetSecurity = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD,
                                  LPDWORD);

// The event's DACL, self-relative, into buffer; its size, or 0. ADVAPI32 is loaded for the
// call alone, so that the command, which comes here only when no liveness pipe stands,
// imports no more than KERNEL32.
DWORD read_dacl(HANDLE event, unsigned char* buffer, DWORD size) {
  const HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  if (advapi == nullptr) {
    return 0;
  }
  const auto get_security = reinterpret_cast<GetSecurity>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "GetKernelObjectSecurity")));
  DWORD needed = 0;
  const bool read = get_security != nullptr &&
                    get_security(event, DACL_SECURITY_INFORMATION, buffer, size, &needed) != 0;
  FreeLibrary(advapi);
  return read ? needed : 0;
}

}  // namespace

bool liveness_pipe_name(const char* event_name, UINT code_page, wchar_t* pipe, std::size_t size) {
  // One pipe for both namespaces: pipes are named for the whole machine.
  constexpr char global[] = "Global\\";
  if (std::strncmp(event_name, global, sizeof global - 1) == 0) {
    event_name += sizeof global - 1;
  }
  const char* rest = nullptr;
  if (std::strncmp(event_name, kill_base, sizeof kill_base - 1) == 0) {
    rest = event_name + sizeof kill_base - 1;
  } else if (std::strncmp(event_name, interrupt_base, sizeof interrupt_base - 1) == 0) {
    rest = event_name + sizeof interrupt_base - 1;
  } else {
    return false;
  }
  const std::size_t prefix = sizeof pipe_prefix / sizeof(wchar_t) - 1;
  if (size <= prefix) {
    return false;
  }
  std::memcpy(pipe, pipe_prefix, prefix * sizeof(wchar_t));
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, rest, -1, pipe + prefix,
                             static_cast<int>(size - prefix)) != 0;
}

bool liveness_pipe_held(const wchar_t* pipe) {
  // TRUE: an instance is free; a time-out: its instance is busy. Either way it stands.
  return WaitNamedPipeW(pipe, 1) != 0 || GetLastError() != ERROR_FILE_NOT_FOUND;
}

bool is_marked(HANDLE event) {
  alignas(SECURITY_DESCRIPTOR_RELATIVE) unsigned char buffer[1024];
  const DWORD needed = read_dacl(event, buffer, sizeof buffer);
  if (needed == 0) {
    return false;
  }
  // A self-relative descriptor: the DACL at its offset, each ACE after the one before.
  const auto* descriptor = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(buffer);
  if ((descriptor->Control & SE_DACL_PRESENT) == 0 || descriptor->Dacl == 0 ||
      descriptor->Dacl + sizeof(ACL) > needed) {
    return false;
  }
  const auto* acl = reinterpret_cast<const ACL*>(buffer + descriptor->Dacl);
  std::size_t at = descriptor->Dacl + sizeof(ACL);
  // The NULL SID: revision 1, one sub-authority, authority 0, sub-authority 0.
  constexpr unsigned char null_sid[12] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  constexpr std::size_t sid_at = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
  for (WORD i = 0; i < acl->AceCount && at + sizeof(ACE_HEADER) <= needed; ++i) {
    const auto* header = reinterpret_cast<const ACE_HEADER*>(buffer + at);
    if (header->AceSize < sizeof(ACE_HEADER) || at + header->AceSize > needed) {
      return false;
    }
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE && header->AceSize >= sid_at + sizeof null_sid &&
        std::memcmp(buffer + at + sid_at, null_sid, sizeof null_sid) == 0) {
      return true;
    }
    at += header->AceSize;
  }
  return false;
}

}  // namespace dedive
