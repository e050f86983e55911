#include <windows.h>

#include "target_events.h"

namespace dedive_target {

namespace {

// Kill first: when both are set, WaitForMultipleObjects reports the lower index.
HANDLE events[2];

HANDLE create_event(const char* name) {
  // Default security: only this user (and the system) may open the event to set it.
  // Auto-reset: a set is consumed by the wait that reports it.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name);
  if (event != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    return nullptr;
  }
  return event;
}

}  // namespace

bool create_target_events(const char* kill_event_name, const char* interrupt_event_name) {
  events[0] = create_event(kill_event_name);
  events[1] = events[0] == nullptr ? nullptr : create_event(interrupt_event_name);
  if (events[1] == nullptr) {
    remove_target_events();
    return false;
  }
  return true;
}

Request wait_for_request() {
  switch (WaitForMultipleObjects(2, events, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      return Request::kill;
    case WAIT_OBJECT_0 + 1:
      return Request::interrupt;
    default:
      return Request::ended;
  }
}

void remove_target_events() {
  for (HANDLE& event : events) {
    if (event != nullptr) {
      CloseHandle(event);
      event = nullptr;
    }
  }
}

}  // namespace dedive_target
