#pragma once

// What the senders and the wait for a target's end share on POSIX: the look, the open and
// the checks of the FIFO; each sender's own write is in a file of its own (command_sender.h).

#include "owner_posix.h"
#include "result.h"

namespace dedive {

// Writes one byte to the FIFO: 0, or the write's errno.
using WriteByte = int (*)(int fd);

// Opens the named event's FIFO for writing, as every sender does: never creates it, through
// no link, only a FIFO that someone reads (NO_TARGET otherwise) and, with an owner, only one
// of that owner's (OTHER_OWNER otherwise), and gives its descriptor.
Result open_event_fifo(const char* event_name, const Owner* owner, int& fd);

// Writes one byte to the FIFO opened so: OK for a set, NOT_SET otherwise.
Result set_fifo(int fd, WriteByte write_byte);

// Sets the named event's FIFO, opened so, with write_byte.
Result set_fifo_event(const char* event_name, const Owner* owner, WriteByte write_byte);

// A program's write of the byte, with its SIGPIPE handling left as it was.
int write_without_sigpipe(int fd);

}  // namespace dedive
