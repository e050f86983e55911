#include <windows.h>

#include "named_event.h"

// mingw-w64 can be built to expand wildcards in the command line; an instance text
// must reach the event name exactly as typed.
extern "C" {
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier)
}

namespace dedive {

EventOutcome signal_named_event(const char* event_name) {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, event_name);
  if (event == nullptr) {
    return EventOutcome::not_opened;
  }
  const BOOL set = SetEvent(event);
  CloseHandle(event);
  return set != 0 ? EventOutcome::set : EventOutcome::not_set;
}

}  // namespace dedive
