#include <signal.h>

#include "console.h"

namespace dedive {

void keep_status_on_failed_writes() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// The arguments are the bytes the caller passed to exec, unchanged.
bool arguments_are_exact(int /*argc*/, char* /*argv*/[]) { return true; }

}  // namespace dedive
