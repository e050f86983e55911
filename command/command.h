#pragma once

namespace dedive {

// The whole command: reads the arguments, sets the event they name, and gives the exit
// status, having written at most one line.
int run_command(int argc, char* argv[]);

}  // namespace dedive
