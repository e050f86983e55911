/*
 * Passes the arguments to run_command, whose result becomes the exit status.
 */
#include "command.h"

int main(int argc, char* argv[]) { return dedive::run_command(argc, argv); }
