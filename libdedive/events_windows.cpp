// A target's events on Windows: two manual-reset kernel events, created under the UTF-16
// form of their names, not inheritable, with a DACL that carries the liveness mark. A set
// event stays set, and so its HANDLE ready for any number of waits, until
// dedive_target_take resets it: the same contract as a POSIX FIFO that stays readable until
// its bytes are drained.

#include <windows.h>

#include <cwchar>

#include "allocation.h"
#include "liveness_windows.h"
#include "platform.h"
#include "security_windows.h"

namespace dedive {

struct Event {
  HANDLE handle = nullptr;
  PSECURITY_DESCRIPTOR published = nullptr;  // what publish_event gives it; for LocalFree
};

}  // namespace dedive

namespace {

using dedive::failure;
using dedive::Result;

// Until it is published, an event denies everyone the right to set it, its own user too:
// no sender is told OK for a target whose create may still fail. The creator's handle has
// every right whatever the DACL.
constexpr char unpublished_first[] = "(D;;0x2;;;WD)";

// The events' descriptor: the caller's, or this user's only, with the liveness mark; first
// before its ACEs.
Result make_descriptor(const dedive_target_options* options, PSECURITY_DESCRIPTOR& descriptor,
                       const char* first) {
  const char* sddl = options != nullptr ? options->windows_sddl : nullptr;
  if (sddl == nullptr) {
    return dedive::make_default_descriptor(descriptor, dedive::liveness_mark, first);
  }
  if (!dedive::make_marked_descriptor(sddl, descriptor, first)) {
    return failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  // One without a DACL would, once published, leave the events with a NULL DACL: anyone's.
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) == 0 || present == 0 ||
      dacl == nullptr) {
    LocalFree(descriptor);
    descriptor = nullptr;
    return failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  return {};
}

// With the claim held, a marked event under the name is what a dead target left while
// another process held it: given this target's unpublished rights, so that no one opens it
// to set it from then on, reset, so that nothing set before reaches this target, and used.
// Anything else is another's.
bool take_over(HANDLE event, PSECURITY_DESCRIPTOR descriptor) {
  return dedive::is_marked(event) &&
         SetKernelObjectSecurity(event, DACL_SECURITY_INFORMATION, descriptor) != 0 &&
         ResetEvent(event) != 0;
}

// Whether a create in the global namespace was refused for want of SeCreateGlobalPrivilege:
// no object stands under the name to shut this user out.
bool lacks_privilege(const wchar_t* wide_name) {
  if (std::wcsncmp(wide_name, L"Global\\", 7) != 0) {
    return false;
  }
  HANDLE existing = OpenEventW(SYNCHRONIZE, FALSE, wide_name);
  if (existing != nullptr) {
    CloseHandle(existing);
    return false;
  }
  return GetLastError() == ERROR_FILE_NOT_FOUND;
}

Result create(const char* name, SECURITY_ATTRIBUTES& attributes, HANDLE& event) {
  wchar_t wide_name[MAX_PATH];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, MAX_PATH) == 0) {
    return dedive::last_error_failure();  // check_event_name let it through
  }
  event = CreateEventW(&attributes, TRUE, FALSE, wide_name);
  const DWORD created = GetLastError();
  if (event != nullptr && created == ERROR_ALREADY_EXISTS &&
      !take_over(event, attributes.lpSecurityDescriptor)) {
    // Another process's event, which that process could set at will.
    CloseHandle(event);
    event = nullptr;
    return failure(DEDIVE_ERROR_NAME_TAKEN);
  }
  if (event != nullptr) {
    return {};
  }
  switch (created) {
    case ERROR_ACCESS_DENIED:  // an event whose DACL shuts this user out, or no privilege
      return lacks_privilege(wide_name)
                 ? failure(DEDIVE_ERROR_NO_PRIVILEGE, ERROR_PRIVILEGE_NOT_HELD)
                 : failure(DEDIVE_ERROR_NAME_TAKEN);
    case ERROR_INVALID_HANDLE:  // an object of another type
      return failure(DEDIVE_ERROR_NAME_TAKEN);
    case ERROR_FILENAME_EXCED_RANGE:
      return failure(DEDIVE_ERROR_NAME_TOO_LONG);
    default:
      return failure(DEDIVE_ERROR_SYSTEM, static_cast<long>(created));
  }
}

}  // namespace

namespace dedive {

// NOLINTNEXTLINE(misc-misplaced-const): the HANDLE value is what is constant.
const dedive_waitable no_waitable = nullptr;
// The longest finite wait is one short of INFINITE; a longer one is waited in parts.
const std::int64_t longest_wait_ms = INFINITE - 1;
const char* const global_prefix = "Global\\";

Result check_event_name(const char* event_name) {
  // OpenEventA, which dedive calls, takes names of fewer than MAX_PATH UTF-16 characters.
  const int wide_size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, event_name, -1, nullptr, 0);
  if (wide_size == 0) {
    return failure(DEDIVE_ERROR_INVALID_ARGUMENT);  // not UTF-8
  }
  return wide_size > MAX_PATH ? failure(DEDIVE_ERROR_NAME_TOO_LONG) : Result{};
}

long current_process() { return static_cast<long>(GetCurrentProcessId()); }

// The performance counter, which never fails on Windows XP and later: GetTickCount64 moves
// by the timer's tick (15.6 ms), and a deadline counted from a stale tick would end early.
Moment monotonic_now() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  const std::int64_t per_second = frequency.QuadPart;
  // rest * 10^9 stays in range for any counter rate up to 9 GHz.
  const std::int64_t rest = count.QuadPart % per_second;
  return {count.QuadPart / per_second, static_cast<long>(rest * 1000000000 / per_second)};
}

Result create_event(const char* event_name, const dedive_target_options* options, Event*& event) {
  event = allocate<Event>();
  if (event == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  Result result = make_descriptor(options, event->published, "");
  if (!result.ok()) {
    return result;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  result = make_descriptor(options, attributes.lpSecurityDescriptor, unpublished_first);
  if (!result.ok()) {
    return result;
  }
  result = create(event_name, attributes, event->handle);
  LocalFree(attributes.lpSecurityDescriptor);
  return result;
}

Result publish_event(Event& event) {
  return SetKernelObjectSecurity(event.handle, DACL_SECURITY_INFORMATION, event.published) != 0
             ? Result{}
             : last_error_failure();
}

Result take_event(const Event& event, bool& was_set) {
  switch (WaitForSingleObject(event.handle, 0)) {
    case WAIT_TIMEOUT:
      return {};
    case WAIT_OBJECT_0:
      break;
    default:
      return last_error_failure();
  }
  // Sets before this reset are this one request; any later one is the next.
  if (ResetEvent(event.handle) == 0) {
    return last_error_failure();
  }
  was_set = true;
  return {};
}

Result wait_for_either(const Event& kill, const Event& interrupt, std::int64_t timeout_ms) {
  const HANDLE handles[2] = {kill.handle, interrupt.handle};
  const DWORD left = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  switch (WaitForMultipleObjects(2, handles, FALSE, left)) {
    case WAIT_OBJECT_0:
    case WAIT_OBJECT_0 + 1:
    case WAIT_TIMEOUT:
      return {};
    default:
      return last_error_failure();
  }
}

dedive_waitable waitable_of(const Event& event) { return event.handle; }

// An event's name goes with its last handle.
void remove_event_name(Event* /*event*/, bool /*creator*/) {}

void close_event(Event* event) {
  if (event != nullptr) {
    if (event->handle != nullptr) {
      CloseHandle(event->handle);
    }
    if (event->published != nullptr) {
      LocalFree(event->published);
    }
    release(event);
  }
}

}  // namespace dedive
