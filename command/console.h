#pragma once

namespace dedive {

// From here on a write that fails is only a failed write: no signal for a reader that
// went away or a file size limit ends the process instead of its exit status.
void keep_status_on_failed_writes();

// True when every argument after the program's name is exactly what the user gave,
// character for character; false when the platform changed one on the way in.
bool arguments_are_exact(int argc, char* argv[]);

}  // namespace dedive
