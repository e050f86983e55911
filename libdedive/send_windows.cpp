// Setting an event on Windows: opened with the right to set it and no other, then set.
// dedive_send opens it by the exact UTF-16 form of its name, whatever the calling
// program's code page; the command by its name in its own code page, which its manifest
// makes UTF-8.

#include <windows.h>

#include <cstdlib>

#include "liveness_windows.h"
#include "platform.h"

namespace {

dedive_error failure(dedive_error error, DWORD code, long& system_error) {
  system_error = static_cast<long>(code);
  return error;
}

dedive_error open_failure(DWORD code, long& system_error) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return failure(DEDIVE_ERROR_NO_TARGET, code, system_error);
    case ERROR_ACCESS_DENIED:
      return failure(DEDIVE_ERROR_ACCESS_DENIED, code, system_error);
    case ERROR_INVALID_HANDLE:  // an object of another type: a mutex, a semaphore
      return failure(DEDIVE_ERROR_NOT_AN_EVENT, code, system_error);
    case ERROR_NOT_ENOUGH_MEMORY:
      return failure(DEDIVE_ERROR_OUT_OF_MEMORY, code, system_error);
    case ERROR_NO_UNICODE_TRANSLATION:  // a name that is not UTF-8
      return failure(DEDIVE_ERROR_INVALID_ARGUMENT, code, system_error);
    default:
      return failure(DEDIVE_ERROR_SYSTEM, code, system_error);
  }
}

// The exact UTF-16 name, of any length that the UTF-8 one has.
HANDLE open_by_wide_name(const char* event_name, DWORD access) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, event_name, -1, nullptr, 0);
  if (size == 0) {
    return nullptr;  // not UTF-8: ERROR_NO_UNICODE_TRANSLATION
  }
  wchar_t short_name[dedive::event_name_size];
  wchar_t* wide_name = short_name;
  if (static_cast<std::size_t>(size) > dedive::event_name_size) {
    wide_name =
        static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(size) * sizeof(wchar_t)));
    if (wide_name == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, event_name, -1, wide_name, size);
  HANDLE event = OpenEventW(access, FALSE, wide_name);
  if (wide_name != short_name) {
    const DWORD error = GetLastError();
    std::free(wide_name);
    SetLastError(error);
  }
  return event;
}

template <dedive::Sender sender>
HANDLE open_event(const char* event_name, DWORD access) {
  if constexpr (sender == dedive::Sender::command) {
    return OpenEventA(access, FALSE, event_name);
  } else {
    return open_by_wide_name(event_name, access);
  }
}

// An event that a target of protocol 1.1 made (its DACL marked) while that target's liveness
// pipe is gone: it died, and another process holds the event. A target without the mark, or
// whose mark cannot be read, follows the plain protocol, and is set as it always was.
template <dedive::Sender sender>
bool left_by_a_dead_target(const char* event_name) {
  const UINT code_page = sender == dedive::Sender::command ? CP_ACP : CP_UTF8;
  wchar_t pipe[MAX_PATH];
  if (!dedive::liveness_pipe_name(event_name, code_page, pipe, MAX_PATH) ||
      dedive::liveness_pipe_held(pipe)) {
    return false;
  }
  HANDLE readable = open_event<sender>(event_name, READ_CONTROL);
  if (readable == nullptr) {
    return false;
  }
  const bool marked = dedive::is_marked(readable);
  CloseHandle(readable);
  return marked;
}

}  // namespace

namespace dedive {

const bool sends_long_names = true;

template <Sender sender>
dedive_error set_event(const char* event_name, long& system_error) {
  HANDLE event = open_event<sender>(event_name, EVENT_MODIFY_STATE);
  if (event == nullptr) {
    return open_failure(GetLastError(), system_error);
  }
  if (left_by_a_dead_target<sender>(event_name)) {
    CloseHandle(event);
    return failure(DEDIVE_ERROR_NO_TARGET, ERROR_FILE_NOT_FOUND, system_error);
  }
  const dedive_error error = SetEvent(event) != 0
                                 ? DEDIVE_OK
                                 : failure(DEDIVE_ERROR_NOT_SET, GetLastError(), system_error);
  CloseHandle(event);
  return error;
}

template dedive_error set_event<Sender::program>(const char*, long&);
template dedive_error set_event<Sender::command>(const char*, long&);

}  // namespace dedive
