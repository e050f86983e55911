#pragma once

#include <cstddef>
#include <cstdint>

namespace dedive {

// Room for an event name, terminating zero included.
inline constexpr std::size_t event_name_size = 1024;
using EventName = char[event_name_size];

// "VQ_KILL_EVENT" for 9, "VQ_INTERRUPT_EVENT" for 8, nullptr for any other signal number.
const char* base_event_name(std::int32_t signal_number);

// Writes the base event name, then "_" and the instance text unless it is nullptr.
// Returns false, leaving the name empty, when there is no base event name or the
// whole name would not fit: a shortened name could be another process's event.
bool make_event_name(EventName& name, std::int32_t signal_number, const char* instance_text);

// Whether the text holds a "/" or a "\\", which no target's instance text may: on POSIX it
// would take a path out of the events' folder, on Windows it names an object namespace that
// anyone can make. Senders treat such a text as naming no target.
inline bool has_separator(const char* text) {
  for (; text != nullptr && *text != '\0'; ++text) {
    if (*text == '/' || *text == '\\') {
      return true;
    }
  }
  return false;
}

// The same after prefix, which names the namespace (on Windows "Global\" or nothing).
bool make_event_name(EventName& name, const char* prefix, std::int32_t signal_number,
                     const char* instance_text);

}  // namespace dedive
