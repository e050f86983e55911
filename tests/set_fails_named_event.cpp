// Stands in for the named-event layer in a test build of the command: the event opens
// but cannot be set, a failure no real platform produces on demand.

#include "named_event.h"

namespace dedive {

EventOutcome signal_named_event(const char* /*event_name*/) { return EventOutcome::not_set; }

}  // namespace dedive
