#pragma once

// What the command asks of the library beside the event names (event_names.h): setting an
// event as the command does, which differs from a program's dedive_send in two ways:
// - on Windows the name reaches the system in the process's code page (UTF-8 under the
//   command's manifest), with OpenEventA, as it always has; a program's in exact UTF-16;
// - on POSIX the caller has ignored SIGPIPE, as the command does before anything else; a
//   program's SIGPIPE handling is its own, and so a program's sender holds it off.
// Each sender is in its own file, so that the command links none of a program's.

#include "dedive/common.h"

namespace dedive {

// Opens the existing event of that name with the right to set it and no other, and sets it:
// never creates one. The errors are dedive_send's. The command has already answered a text
// with a "/" or a "\" as naming no target (run_command), so the name holds none.
dedive_error set_event_from_command(const char* event_name);

}  // namespace dedive
