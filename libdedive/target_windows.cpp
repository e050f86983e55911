// A target's events on Windows: two manual-reset kernel events, created under the UTF-16
// form of their names, not inheritable. A set event stays set, and so its HANDLE ready for
// any number of waits, until dedive_target_take resets it: the same contract as a POSIX
// FIFO that stays readable until its bytes are drained.

#include <windows.h>
// sddl.h needs windows.h before it.
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "liveness_windows.h"
#include "platform.h"

namespace dedive {

struct Events {
  HANDLE handles[2] = {nullptr, nullptr};  // kill first: a wait reports the lower index
  HANDLE liveness = nullptr;               // the pipe that says this target lives
};

}  // namespace dedive

static_assert(std::is_trivially_destructible_v<dedive::Events>, "freed without a destructor");

namespace {

dedive_error system_failure(long& system_error) {
  system_error = static_cast<long>(GetLastError());
  return DEDIVE_ERROR_SYSTEM;
}

// Only this user and SYSTEM, each with every right, and then the ACEs of mark. Named by the
// token's user SID, not by the creator-owner: an elevated administrator's objects are owned
// by Administrators.
bool make_default_descriptor(PSECURITY_DESCRIPTOR& descriptor, const char* mark) {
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
  const int length = std::snprintf(sddl, sizeof sddl, "D:P(A;;GA;;;%s)(A;;GA;;;SY)%s", user, mark);
  LocalFree(user);
  return length > 0 && static_cast<std::size_t>(length) < sizeof sddl &&
         ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr) != 0;
}

// The caller's descriptor with the mark at the end of its DACL, before a SACL ("S:") if one
// follows. One without a DACL is taken as it is: the mark would take every right away.
bool make_marked_descriptor(const char* sddl, PSECURITY_DESCRIPTOR& descriptor) {
  const char* dacl = std::strstr(sddl, "D:");
  const std::size_t length = std::strlen(sddl);
  std::size_t end = length;
  int depth = 0;
  for (std::size_t i = dacl == nullptr ? length : static_cast<std::size_t>(dacl - sddl) + 2;
       i < length; ++i) {
    depth += sddl[i] == '(' ? 1 : sddl[i] == ')' ? -1 : 0;
    if (depth == 0 && sddl[i] == 'S' && i + 1 < length && sddl[i + 1] == ':') {
      end = i;
      break;
    }
  }
  const std::size_t mark = dacl == nullptr ? 0 : sizeof dedive::liveness_mark - 1;
  auto* marked = static_cast<char*>(std::malloc(length + mark + 1));
  if (marked == nullptr) {
    return false;
  }
  std::memcpy(marked, sddl, end);
  std::memcpy(marked + end, dedive::liveness_mark, mark);
  std::memcpy(marked + end + mark, sddl + end, length - end + 1);
  const bool made = ConvertStringSecurityDescriptorToSecurityDescriptorA(marked, SDDL_REVISION_1,
                                                                         &descriptor, nullptr) != 0;
  std::free(marked);
  return made;
}

// The liveness pipe, the first and only instance, which no one but this user may open: a
// client's handle would keep its name after this process ends.
dedive_error create_liveness(HANDLE& pipe, const char* kill_name, long& system_error) {
  wchar_t name[MAX_PATH];
  if (!dedive::liveness_pipe_name(kill_name, CP_UTF8, name, MAX_PATH)) {
    return DEDIVE_ERROR_NAME_TOO_LONG;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (!make_default_descriptor(attributes.lpSecurityDescriptor, "")) {
    return system_failure(system_error);
  }
  pipe = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                          PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, &attributes);
  const DWORD created = GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  if (pipe != INVALID_HANDLE_VALUE) {
    return DEDIVE_OK;
  }
  pipe = nullptr;
  SetLastError(created);
  switch (created) {
    case ERROR_ACCESS_DENIED:  // another instance stands: a live target of the text
    case ERROR_PIPE_BUSY:
      return DEDIVE_ERROR_NAME_TAKEN;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
      return DEDIVE_ERROR_NAME_TOO_LONG;
    default:
      return system_failure(system_error);
  }
}

// With the liveness pipe held, a marked event under the name is what a dead target left
// while another process held it: reset, given this target's rights, and used. Anything else
// is another's.
bool take_over(HANDLE event, const SECURITY_ATTRIBUTES& attributes) {
  return dedive::is_marked(event) && ResetEvent(event) != 0 &&
         SetKernelObjectSecurity(event, DACL_SECURITY_INFORMATION,
                                 attributes.lpSecurityDescriptor) != 0;
}

dedive_error create_event(HANDLE& event, const char* name, SECURITY_ATTRIBUTES& attributes,
                          long& system_error) {
  wchar_t wide_name[MAX_PATH];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, MAX_PATH) == 0) {
    return system_failure(system_error);  // check_event_name let it through
  }
  event = CreateEventW(&attributes, TRUE, FALSE, wide_name);
  const DWORD created = GetLastError();
  if (event != nullptr && created == ERROR_ALREADY_EXISTS && take_over(event, attributes)) {
    return DEDIVE_OK;
  }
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
    if (!make_marked_descriptor(sddl, attributes.lpSecurityDescriptor)) {
      return DEDIVE_ERROR_INVALID_ARGUMENT;
    }
  } else if (!make_default_descriptor(attributes.lpSecurityDescriptor, dedive::liveness_mark)) {
    return system_failure(system_error);
  }
  void* memory = std::calloc(1, sizeof(Events));
  if (memory == nullptr) {
    LocalFree(attributes.lpSecurityDescriptor);
    return DEDIVE_ERROR_OUT_OF_MEMORY;
  }
  auto* made = new (memory) Events;
  // The pipe first: while it stands, whatever stands under the events' names is no live
  // target's of this protocol.
  dedive_error error = create_liveness(made->liveness, names.kill, system_error);
  if (error == DEDIVE_OK) {
    error = create_event(made->handles[0], names.kill, attributes, system_error);
  }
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
        if (has_passed(deadline, monotonic_now())) {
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
  // The events before the pipe, so that no sender finds them without it while this lives.
  for (HANDLE handle : {events->handles[0], events->handles[1], events->liveness}) {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
  std::free(events);
}

}  // namespace dedive
