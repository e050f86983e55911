#pragma once

#include <cstddef>

namespace event_probe {

enum class Rights { owner, set_only, read_only };

// Creates the named event, not set, with the given rights for openers. False if the
// name is taken or cannot be made. Ending the process with a stop signal removes the
// events it created.
bool create_probe_event(const char* name, Rights rights);

// Takes the index-th created event's pending request: true if it was set.
bool take_request(std::size_t index);

void remove_probe_events();

}  // namespace event_probe
