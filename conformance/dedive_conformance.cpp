// dedive-conformance: checks a target or a sender of the dedive protocol, version 1
// (doc/protocol.md), by starting it and speaking to it as a peer would.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit.h"

namespace {

// Printed only for --help or -h. It states the contract that a PROGRAM under test has to meet, so
// a change to what the checks expect needs a change here as well.
constexpr char help[] =
    "Usage: dedive-conformance target PROGRAM [ARG...]\n"
    "       dedive-conformance sender [--pinned] PROGRAM [ARG...]\n"
    "\n"
    "Checks an implementation of the dedive protocol, version 1, by starting it and speaking\n"
    "to it as a peer would.\n"
    "\n"
    "target: PROGRAM is started with DEDIVE_INSTANCE in its environment, an instance text the\n"
    "kit chooses. It becomes a target of that text, prints \"ready\" on a line of its standard\n"
    "output, then one line \"kill\" or \"interrupt\" for each request it takes, and exits 0 once\n"
    "it took kill. If the name is taken, it prints \"taken\" and exits 3. The kit checks the\n"
    "events' kind, owner and rights, and on POSIX the lock file; that nothing else is made;\n"
    "that each request is taken once however often it was sent, kill before interrupt, also\n"
    "before an interrupt taken and not yet said; that neighbouring names wake nothing; that a\n"
    "second target of the text is taken; that a target killed leaves nothing that can be set,\n"
    "and a new one starts, which nothing sent to or held of the killed one reaches; that what\n"
    "is planted under a name makes it taken and is left unchanged; and that the events go\n"
    "with it. Each line must be flushed as it is printed: the kit reads a pipe.\n"
    "\n"
    "sender: PROGRAM is run as \"PROGRAM 9|8 [TEXT]\", the dedive command's interface, and\n"
    "must exit 0 when it set the event and 2 when it did not. The kit is the target and its\n"
    "decoys, and checks that only the named event is set, once; that nothing is created or\n"
    "changed, whatever is planted under the name (a file, a directory, a link to a live\n"
    "target's event, a socket, a FIFO that nobody reads, an object of another type); that a\n"
    "text with \"/\" or \"\\\" names no target; and that an event that grants no right is not\n"
    "set (on POSIX as another user, which needs root). With --pinned, PROGRAM pins the\n"
    "target's owner (POSIX): it runs with DEDIVE_OWNER, this user's uid, in its environment,\n"
    "and must not set a FIFO that another user made and reads (needs root).\n"
    "\n"
    "Each case prints \"ok NAME\", \"FAIL NAME: what happened\" or \"skip NAME: why\"; the last\n"
    "line is \"N passed, M failed, K skipped\". The exit status is 0 only when none failed, 1\n"
    "when one did, and 2 for an unusable command line.\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Help counts only as the sole argument. It was asked for, so it goes to standard output with
  // status 0, while the short usage line goes to standard error with status 2.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(help, stdout);
    return 0;
  }
  // argc > 2 means that a PROGRAM follows the mode. Both flags compare argv[1], so at most one of
  // them is true.
  const bool target = argc > 2 && std::strcmp(argv[1], "target") == 0;
  const bool sender = argc > 2 && std::strcmp(argv[1], "sender") == 0;
  // The index in argv where PROGRAM stands: 2, or 3 once --pinned has been read.
  int first = 2;
  // argc > 3 makes sure that a PROGRAM is left after --pinned. With "sender --pinned" alone, argc
  // is 3 and "--pinned" itself is taken as PROGRAM.
  if (sender && argc > 3 && std::strcmp(argv[2], "--pinned") == 0) {
    // Has to happen before check_sender runs, which is given only the command and the report and
    // so is not told of the option.
    if (!conformance::pin_own_user()) {
      std::fputs("dedive-conformance: --pinned is for POSIX senders\n", stderr);
      return 2;
    }
    first = 3;
  }
  if (!target && !sender) {
    std::fputs("Usage: dedive-conformance target|sender PROGRAM [ARG...] (--help says more)\n",
               stderr);
    return 2;
  }
  // PROGRAM and its arguments, without the mode and the option. For "sender --pinned ./s x", argc
  // is 5 and first is 3, which leaves "./s" and "x".
  const std::vector<std::string> command(argv + first, argv + argc);
  conformance::Report report;
  if (target) {
    conformance::check_target(command, report);
  } else {
    conformance::check_sender(command, report);
  }
  // The cases' results gather in report, so finish comes after the checks and its result is the
  // exit status.
  return report.finish();
}
