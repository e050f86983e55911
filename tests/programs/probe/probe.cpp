// A target process for tests, which knows nothing of dedive's naming rules: it creates
// the events named on its command line, says "ready", and after a line (or the end) of
// standard input prints 1 for each event that was set and 0 for each that was not.
//
//   event-probe [--set-only|--read-only] NAME...

#include <cstdio>
#include <cstring>

#include "probe_events.h"

using event_probe::Rights;

int main(int argc, char* argv[]) {
  int first = 1;
  Rights rights = Rights::owner;
  if (argc > 1 && std::strcmp(argv[1], "--set-only") == 0) {
    rights = Rights::set_only;
    first = 2;
  } else if (argc > 1 && std::strcmp(argv[1], "--read-only") == 0) {
    rights = Rights::read_only;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    if (!event_probe::create_probe_event(argv[i], rights)) {
      std::fprintf(stderr, "event-probe: cannot create %s\n", argv[i]);
      event_probe::remove_probe_events();
      return 2;
    }
  }
  std::puts("ready");
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  for (int i = first; i < argc; ++i) {
    std::printf("%s %d\n", argv[i],
                event_probe::take_request(static_cast<std::size_t>(i - first)) ? 1 : 0);
  }
  event_probe::remove_probe_events();
  return 0;
}
