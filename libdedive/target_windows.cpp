// A target's events on Windows: two manual-reset kernel events, created under the UTF-16
// form of their names, not inheritable. A set event stays set, and so its HANDLE ready for
// any number of waits, until dedive_target_take resets it: the same contract as a POSIX
// FIFO that stays readable until its bytes are drained.

#include <windows.h>
// sddl.h needs windows.h before it.
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "platform.h"

namespace dedive {

struct Events {
  HANDLE handles[2] = {nullptr, nullptr};  // kill first: a wait reports the lower index
};

}  // namespace dedive

static_assert(std::is_trivially_destructible_v<dedive::Events>, "freed without a destructor");

namespace {

dedive_error system_failure(long& system_error) {
  system_error = static_cast<long>(GetLastError());
  return DEDIVE_ERROR_SYSTEM;
}

// Only this user and SYSTEM, each with every right. Named by the token's user SID, not
// by the creator-owner: an elevated administrator's objects are owned by Administrators.
bool make_default_descriptor(PSECURITY_DESCRIPTOR& descriptor) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
    return false;
  }
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  LPSTR user = nullptr;
  if (got == 0 ||
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user) == 0) {
    return false;
  }
  char sddl[256];
  const int length = std::snprintf(sddl, sizeof sddl, "D:P(A;;GA;;;%s)(A;;GA;;;SY)", user);
  LocalFree(user);
  return length > 0 && static_cast<std::size_t>(length) < sizeof sddl &&
         ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr) != 0;
}

dedive_error create_event(HANDLE& event, const char* name, SECURITY_ATTRIBUTES& attributes,
                          long& system_error) {
  wchar_t wide_name[MAX_PATH];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, MAX_PATH) == 0) {
    return system_failure(system_error);  // check_event_name let it through
  }
  event = CreateEventW(&attributes, TRUE, FALSE, wide_name);
  const DWORD created = GetLastError();
  if (event != nullptr && created == ERROR_ALREADY_EXISTS) {
    // Another process's event, which that process could set at will.
    CloseHandle(event);
    event = nullptr;
    return DEDIVE_ERROR_NAME_TAKEN;
  }
  if (event != nullptr) {
    return DEDIVE_OK;
  }
  switch (created) {
    case ERROR_ACCESS_DENIED:   // an event whose DACL shuts this user out
    case ERROR_INVALID_HANDLE:  // an object of another type
      return DEDIVE_ERROR_NAME_TAKEN;
    case ERROR_FILENAME_EXCED_RANGE:
      return DEDIVE_ERROR_NAME_TOO_LONG;
    default:
      return system_failure(system_error);
  }
}

}  // namespace

namespace dedive {

// NOLINTNEXTLINE(misc-misplaced-const): the HANDLE value is what is constant.
const dedive_waitable no_waitable = nullptr;

dedive_error check_event_name(const char* event_name) {
  // OpenEventA, which dedive calls, takes names of fewer than MAX_PATH UTF-16 characters.
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, event_name, -1, nullptr, 0);
  if (wide_size == 0) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;  // not UTF-8
  }
  return wide_size > MAX_PATH ? DEDIVE_ERROR_NAME_TOO_LONG : DEDIVE_OK;
}

long current_process() { return static_cast<long>(GetCurrentProcessId()); }

dedive_error create_events(const TargetNames& names, const dedive_target_options* options,
                           Events*& events, long& system_error) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  const char* sddl = options != nullptr ? options->windows_sddl : nullptr;
  if (sddl != nullptr) {
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(
            sddl, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr) == 0) {
      return DEDIVE_ERROR_INVALID_ARGUMENT;
    }
  } else if (!make_default_descriptor(attributes.lpSecurityDescriptor)) {
    return system_failure(system_error);
  }
  void* memory = std::calloc(1, sizeof(Events));
  if (memory == nullptr) {
    LocalFree(attributes.lpSecurityDescriptor);
    return DEDIVE_ERROR_OUT_OF_MEMORY;
  }
  auto* made = new (memory) Events;
  dedive_error error = create_event(made->handles[0], names.kill, attributes, system_error);
  if (error == DEDIVE_OK) {
    error = create_event(made->handles[1], names.interrupt, attributes, system_error);
  }
  LocalFree(attributes.lpSecurityDescriptor);
  if (error != DEDIVE_OK) {
    close_events(made, true);
    return error;
  }
  events = made;
  return DEDIVE_OK;
}

dedive_error take_request(const Events& events, dedive_request& request, long& system_error) {
  // Kill first: a wait reports the lowest index of the events that are set.
  const DWORD set = WaitForMultipleObjects(2, events.handles, FALSE, 0);
  if (set == WAIT_TIMEOUT) {
    return DEDIVE_OK;
  }
  if (set != WAIT_OBJECT_0 && set != WAIT_OBJECT_0 + 1) {
    return system_failure(system_error);
  }
  // Sets before this reset are this one request; any later one is the next.
  if (ResetEvent(events.handles[set - WAIT_OBJECT_0]) == 0) {
    return system_failure(system_error);
  }
  request = set == WAIT_OBJECT_0 ? DEDIVE_REQUEST_KILL : DEDIVE_REQUEST_INTERRUPT;
  return DEDIVE_OK;
}

Moment monotonic_now() {
  const ULONGLONG ms = GetTickCount64();
  return {static_cast<std::int64_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

dedive_error wait_for_request(const Events& events, const Deadline& deadline, long& system_error) {
  for (;;) {
    // The longest finite wait is one short of INFINITE; a longer one is waited in parts.
    const DWORD left = deadline.endless
                           ? INFINITE
                           : static_cast<DWORD>(ms_until(deadline, monotonic_now(), INFINITE - 1));
    switch (WaitForMultipleObjects(2, events.handles, FALSE, left)) {
      case WAIT_OBJECT_0:
      case WAIT_OBJECT_0 + 1:
        return DEDIVE_OK;
      case WAIT_TIMEOUT:
        if (ms_until(deadline, monotonic_now(), 1) == 0) {
          return DEDIVE_OK;
        }
        break;  // woke before the deadline (a wait in parts, or a coarse clock)
      default:
        return system_failure(system_error);
    }
  }
}

dedive_waitable waitable_of(const Events& events, dedive_request request) {
  switch (request) {
    case DEDIVE_REQUEST_KILL:
      return events.handles[0];
    case DEDIVE_REQUEST_INTERRUPT:
      return events.handles[1];
    case DEDIVE_REQUEST_NONE:
      break;
  }
  return no_waitable;
}

void close_events(Events* events, bool /*creator*/) {
  if (events == nullptr) {
    return;
  }
  for (HANDLE event : events->handles) {
    if (event != nullptr) {
      CloseHandle(event);
    }
  }
  std::free(events);
}

}  // namespace dedive
