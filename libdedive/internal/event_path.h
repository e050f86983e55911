#pragma once

#include <cstddef>

#include "event_names.h"

namespace dedive {

// On POSIX systems the event named N is the FIFO event_folder "event." N, which its
// target creates, holds open for reading, and removes when it ends. A set event has one
// or more bytes pending; any number of them is one request. Creators of one instance text
// take turns by the lock file event_folder "event-lock." and the kill event's name.
#if defined(__linux__)
inline constexpr char event_folder[] = "/dev/shm/";
#else
inline constexpr char event_folder[] = "/tmp/";
#endif
inline constexpr char event_file_prefix[] = "event.";
inline constexpr char lock_file_prefix[] = "event-lock.";

// Room for the folder, the longer prefix, an event name and the terminating zero.
inline constexpr std::size_t event_path_size =
    sizeof event_folder - 1 + sizeof lock_file_prefix - 1 + event_name_size;
using EventPath = char[event_path_size];

// Writes the path of the named event's FIFO. Returns false, leaving the path empty, for a
// name that holds a "/" (it would leave the folder) or whose file name is longer than a
// file name can be (NAME_MAX), where no FIFO can stand.
bool make_event_path(EventPath& path, const char* event_name);

// The same for the lock file of the target whose kill event has that name. Its file name is
// as long as the interrupt event's, and so fits wherever that one does.
bool make_lock_path(EventPath& path, const char* kill_event_name);

}  // namespace dedive
