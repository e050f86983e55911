#pragma once

// What the senders and the wait for a target's end share on POSIX: the look, the open and
// the checks of the FIFO; each sender's own write is in a file of its own (command_sender.h).

#include "result.h"

namespace dedive {

// Writes one byte to the FIFO: 0, or the write's errno.
using WriteByte = int (*)(int fd);

// Opens the named event's FIFO for writing, as every sender does: never creates it, through
// no link, only a FIFO that someone reads (NO_TARGET otherwise), and gives its descriptor.
Result open_event_fifo(const char* event_name, int& fd);

// Sets the named event's FIFO, opened so, with write_byte.
Result set_fifo_event(const char* event_name, WriteByte write_byte);

}  // namespace dedive
