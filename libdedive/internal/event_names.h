#pragma once

#include <cstddef>
#include <cstdint>

namespace dedive {

// Room for an event name, terminating zero included.
inline constexpr std::size_t event_name_size = 1024;
using EventName = char[event_name_size];

// "VQ_KILL_EVENT" for 9, "VQ_INTERRUPT_EVENT" for 8, nullptr for any other signal number.
const char* base_event_name(std::int32_t signal_number);

// Whether any target can have the instance text (nullptr: the bare names): none has a "/",
// which would take a POSIX event's path out of its folder, or a "\", which names a Windows
// object namespace. A sender takes such a text for no target, whatever stands under the name.
bool names_a_target(const char* instance_text);

// Writes the base event name, then "_" and the instance text unless it is nullptr.
// Returns false, leaving the name empty, when there is no base event name or the
// whole name would not fit: a shortened name could be another process's event.
bool make_event_name(EventName& name, std::int32_t signal_number, const char* instance_text);

// The same after prefix, which names the namespace (on Windows "Global\" or nothing).
bool make_event_name(EventName& name, const char* prefix, std::int32_t signal_number,
                     const char* instance_text);

}  // namespace dedive
