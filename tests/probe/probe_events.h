#pragma once

#include <cstddef>

namespace event_probe {

enum class Rights { owner, set_only, read_only };

// Creates the named event, not set, with the given rights for openers. False if the
// name is taken or cannot be made.
bool create_probe_event(const char* name, Rights rights);

// Takes every set of the index-th created event that is pending, and counts them.
int take_pending_sets(std::size_t index);

void remove_probe_events();

}  // namespace event_probe
