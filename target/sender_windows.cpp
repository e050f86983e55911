// Sending on Windows: the event opened by the exact UTF-16 form of its name, whatever the
// calling program's code page, with the right to set it and no other, then set.

#include <windows.h>

#include "dedive/sender.h"
#include "target_names.h"

namespace {

dedive_error failure(dedive_error error, DWORD code, long* system_error) {
  if (system_error != nullptr) {
    *system_error = static_cast<long>(code);
  }
  return error;
}

dedive_error open_failure(DWORD code, long* system_error) {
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
    default:
      return failure(DEDIVE_ERROR_SYSTEM, code, system_error);
  }
}

}  // namespace

extern "C" dedive_error dedive_send(dedive_request request, const char* instance_text,
                                    long* system_error) {
  dedive::EventName name;
  const dedive_error named = dedive::make_send_name(request, instance_text, name, system_error);
  if (named != DEDIVE_OK) {
    return named;
  }
  wchar_t wide_name[dedive::event_name_size];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name,
                          dedive::event_name_size) == 0) {
    return failure(DEDIVE_ERROR_INVALID_ARGUMENT, GetLastError(), system_error);
  }
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide_name);
  if (event == nullptr) {
    return open_failure(GetLastError(), system_error);
  }
  const dedive_error error = SetEvent(event) != 0
                                 ? DEDIVE_OK
                                 : failure(DEDIVE_ERROR_NOT_SET, GetLastError(), system_error);
  CloseHandle(event);
  return error;
}
