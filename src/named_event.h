#pragma once

namespace dedive {

enum class EventOutcome { set, not_opened, not_set };

// Opens the existing event of that name with the right to set it, and sets it.
// Never creates an event. Each platform defines this in its own source file.
EventOutcome signal_named_event(const char* event_name);

}  // namespace dedive
