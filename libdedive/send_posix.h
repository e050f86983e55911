#pragma once

// What the two senders share on POSIX: the look, the open and the checks of the FIFO; each
// sender's own write is in a file of its own (command_sender.h).

#include "result.h"

namespace dedive {

// Writes one byte to the FIFO: 0, or the write's errno.
using WriteByte = int (*)(int fd);

// Sets the named event's FIFO with write_byte: never creates it, through no link, only a FIFO
// that someone reads.
Result set_fifo_event(const char* event_name, WriteByte write_byte);

}  // namespace dedive
