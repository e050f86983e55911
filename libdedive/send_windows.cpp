// Setting an event on Windows: opened with the right to set it and no other, then set.
// dedive_send opens it by the exact UTF-16 form of its name, whatever the calling
// program's code page; the command by its name in its own code page, which its manifest
// makes UTF-8.

#include <windows.h>

#include <cstdlib>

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
HANDLE open_by_wide_name(const char* event_name) {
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
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide_name);
  if (wide_name != short_name) {
    const DWORD error = GetLastError();
    std::free(wide_name);
    SetLastError(error);
  }
  return event;
}

template <dedive::Sender sender>
HANDLE open_event(const char* event_name) {
  if constexpr (sender == dedive::Sender::command) {
    return OpenEventA(EVENT_MODIFY_STATE, FALSE, event_name);
  } else {
    return open_by_wide_name(event_name);
  }
}

}  // namespace

namespace dedive {

const bool sends_long_names = true;

template <Sender sender>
dedive_error set_event(const char* event_name, long& system_error) {
  HANDLE event = open_event<sender>(event_name);
  if (event == nullptr) {
    return open_failure(GetLastError(), system_error);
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
