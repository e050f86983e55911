// Setting an event on Windows: opened with the right to set it and no other, then set.
// dedive_send opens it by the exact UTF-16 form of its name, whatever the calling
// program's code page; the command by its name in its own code page, which its manifest
// makes UTF-8.

#include <windows.h>

#include <cstdlib>

#include "command_sender.h"
#include "event_names.h"
#include "liveness_windows.h"
#include "owner_windows.h"
#include "platform.h"
#include "security_windows.h"

namespace {

using dedive::failure;
using dedive::Result;

Result open_failure(DWORD code) {
  const auto error = static_cast<long>(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return failure(DEDIVE_ERROR_NO_TARGET, error);
    case ERROR_ACCESS_DENIED:
      return failure(DEDIVE_ERROR_ACCESS_DENIED, error);
    case ERROR_INVALID_HANDLE:  // an object of another type: a mutex, a semaphore
      return failure(DEDIVE_ERROR_NOT_AN_EVENT, error);
    case ERROR_NOT_ENOUGH_MEMORY:
      return failure(DEDIVE_ERROR_OUT_OF_MEMORY, error);
    case ERROR_NO_UNICODE_TRANSLATION:  // a name that is not UTF-8
      return failure(DEDIVE_ERROR_INVALID_ARGUMENT, error);
    default:
      return failure(DEDIVE_ERROR_SYSTEM, error);
  }
}

// How a sender hands the name to the system: its code page, and the open in it, which gives
// the open's GetLastError() in error when it fails.
struct NameForm {
  UINT code_page;
  HANDLE (*open)(const char* event_name, DWORD access, DWORD& error);
};

// The exact UTF-16 name, of any length that the UTF-8 one has.
HANDLE open_by_wide_name(const char* event_name, DWORD access, DWORD& error) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, event_name, -1, nullptr, 0);
  if (size == 0) {
    error = GetLastError();  // not UTF-8: ERROR_NO_UNICODE_TRANSLATION
    return nullptr;
  }
  wchar_t short_name[dedive::event_name_size];
  wchar_t* wide_name = short_name;
  if (static_cast<std::size_t>(size) > dedive::event_name_size) {
    wide_name =
        static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(size) * sizeof(wchar_t)));
    if (wide_name == nullptr) {
      error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
  }
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, event_name, -1, wide_name, size);
  HANDLE event = OpenEventW(access, FALSE, wide_name);
  error = event == nullptr ? GetLastError() : 0;
  if (wide_name != short_name) {
    std::free(wide_name);
  }
  return event;
}

HANDLE open_in_code_page(const char* event_name, DWORD access, DWORD& error) {
  HANDLE event = OpenEventA(access, FALSE, event_name);
  error = event == nullptr ? GetLastError() : 0;
  return event;
}

constexpr NameForm program_form{CP_UTF8, open_by_wide_name};
constexpr NameForm command_form{CP_ACP, open_in_code_page};

// An event that a target of protocol 1.1 made (its DACL marked) while that target's liveness
// pipe is gone: it died, and another process holds the event. A target without the mark, or
// whose mark cannot be read, follows the plain protocol, and is set as it always was.
bool left_by_a_dead_target(const char* event_name, const NameForm& form) {
  wchar_t pipe[MAX_PATH];
  if (!dedive::liveness_pipe_name(event_name, form.code_page, pipe, MAX_PATH) ||
      dedive::liveness_pipe_held(pipe)) {
    return false;
  }
  DWORD error = 0;
  HANDLE readable = form.open(event_name, READ_CONTROL, error);
  if (readable == nullptr) {
    return false;
  }
  const bool marked = dedive::is_marked(readable);
  CloseHandle(readable);
  return marked;
}

// With an owner, the event is opened with READ_CONTROL too, so that the owner checked is
// that of the very event that is set.
Result set_kernel_event(const char* event_name, const NameForm& form, const dedive::Owner* owner) {
  DWORD error = 0;
  const DWORD access = owner == nullptr ? EVENT_MODIFY_STATE : EVENT_MODIFY_STATE | READ_CONTROL;
  HANDLE event = form.open(event_name, access, error);
  if (event == nullptr) {
    return open_failure(error);
  }
  Result result = dedive::check_owner(event, owner);
  if (result.ok() && left_by_a_dead_target(event_name, form)) {
    result = failure(DEDIVE_ERROR_NO_TARGET, ERROR_FILE_NOT_FOUND);
  } else if (result.ok() && SetEvent(event) == 0) {
    result = dedive::last_error_failure(DEDIVE_ERROR_NOT_SET);
  }
  CloseHandle(event);
  return result;
}

}  // namespace

namespace dedive {

const bool sends_long_names = true;

Result set_event(const char* event_name, const Owner* owner) {
  return set_kernel_event(event_name, program_form, owner);
}

dedive_error set_event_from_command(const char* event_name) {
  return set_kernel_event(event_name, command_form, nullptr).error;
}

}  // namespace dedive
