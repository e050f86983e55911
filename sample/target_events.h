#pragma once

namespace dedive_target {

enum class Request { kill, interrupt, ended };

// Creates both events, not set, failing if either name is taken already.
bool create_target_events(const char* kill_event_name, const char* interrupt_event_name);

// Blocks until an event is set and gives which; ended when the process is asked to stop
// by other means. Each set event is reported once and returns to not set.
Request wait_for_request();

// Removes the events, so that their names are free again.
void remove_target_events();

}  // namespace dedive_target
