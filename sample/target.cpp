// A sample target process: it creates its kill event and interrupt event, reports each
// interrupt, and ends when its kill event is set.

#include <cstdio>

#include "event_names.h"
#include "target_events.h"

using dedive_target::Request;

int main(int argc, char* argv[]) {
  const char* instance_text = argc == 2 ? argv[1] : nullptr;
  dedive::EventName kill_event;
  dedive::EventName interrupt_event;
  // The sender builds its event name from the parsed signal number with the same function, so
  // these numbers pair the two: its argument -9 parses to 9 and reaches kill_event.
  if (argc > 2 || !dedive::make_event_name(kill_event, 9, instance_text) ||
      !dedive::make_event_name(interrupt_event, 8, instance_text)) {
    std::fputs("Usage: dedive-target [pid]\n", stderr);
    return 1;
  }
  // On failure create_target_events has already removed whatever it made, so nothing is left to
  // remove here.
  if (!dedive_target::create_target_events(kill_event, interrupt_event)) {
    std::fprintf(stderr, "dedive-target: cannot create %s and %s\n", kill_event, interrupt_event);
    return 2;
  }
  std::printf("waiting on %s and %s\n", kill_event, interrupt_event);
  // Piped output is buffered, and the wait below may block for long: unflushed, this line would
  // not reach a reader.
  std::fflush(stdout);
  for (;;) {
    switch (dedive_target::wait_for_request()) {
      case Request::interrupt:
        std::puts("interrupt event set");
        std::fflush(stdout);
        continue;
      case Request::kill:
        std::puts("kill event set");
        dedive_target::remove_target_events();
        return 0;
      case Request::ended:
        // A failed wait ends here too, hence the failure status.
        dedive_target::remove_target_events();
        return 1;
    }
  }
}
