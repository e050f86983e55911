#pragma once

// What the two senders share on POSIX: the look, the open and the checks of the FIFO; each
// sender's own write is in a file of its own, so that the command links none of a program's
// SIGPIPE handling.

#include <sys/types.h>

#include "dedive/common.h"

namespace dedive {

// Writes one byte to the FIFO; the result and errno of write.
using WriteByte = ssize_t (*)(int fd);

// Sets the named event's FIFO with write_byte: never creates it, through no link, only a FIFO
// that someone reads.
dedive_error set_fifo_event(const char* event_name, WriteByte write_byte, long& system_error);

}  // namespace dedive
