#pragma once

#include <cstddef>

#include "event_names.h"

namespace dedive {

// On POSIX systems the event named N is the FIFO event_folder "event." N, which its
// target creates, holds open for reading, and removes when it ends. A set event has one
// or more bytes pending; any number of them is one request.
#if defined(__linux__)
inline constexpr char event_folder[] = "/dev/shm/";
#else
inline constexpr char event_folder[] = "/tmp/";
#endif
inline constexpr char event_file_prefix[] = "event.";

// Room for the folder, the prefix, an event name and the terminating zero.
inline constexpr std::size_t event_path_size =
    sizeof event_folder - 1 + sizeof event_file_prefix - 1 + event_name_size;
using EventPath = char[event_path_size];

// Writes the path of the named event's FIFO. Returns false, leaving the path empty, for a
// name that holds a "/" (it would leave the folder) or that does not fit.
bool make_event_path(EventPath& path, const char* event_name);

}  // namespace dedive
