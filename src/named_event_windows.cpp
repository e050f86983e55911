/*
 * Sets an existing named event through a handle held only for the call.
 */
#include <windows.h>

#include "named_event.h"

namespace dedive {

EventOutcome signal_named_event(const char* event_name) {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, event_name);
  if (event == nullptr) {
    return EventOutcome::not_opened;
  }
  // Kept so that the handle is closed whether or not the set succeeds.
  const BOOL set = SetEvent(event);
  CloseHandle(event);
  return set != 0 ? EventOutcome::set : EventOutcome::not_set;
}

}  // namespace dedive
