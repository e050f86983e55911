// Links into a test build of the command with -Wl,--wrap=__imp_SetEvent: the event opens
// but cannot be set, a failure no real system produces on demand.

#include <windows.h>

namespace {

BOOL WINAPI refuse_set(HANDLE /*event*/) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

}  // namespace

// NOLINTBEGIN: the name is the linker's.
extern "C" {
decltype(&SetEvent) __wrap___imp_SetEvent = refuse_set;
}
// NOLINTEND
