/*
 * Builds an event name from a signal number and an optional instance argument, then sets that
 * event and turns the outcome into an exit status. Bad arguments end in the usage line before any
 * event is opened.
 */
#include <cstdio>

#include "console.h"
#include "event_names.h"
#include "messages.h"
#include "named_event.h"
#include "signal_number.h"

namespace {

int usage() {
  std::puts(dedive::usage_line);
  return dedive::status_usage;
}

int failure(const char* line) {
  std::fputs(line, stderr);
  return dedive::status_failure;
}

}  // namespace

int main(int argc, char* argv[]) {
  dedive::keep_status_on_failed_writes();
  if (argc < 2 || argc > 3 || !dedive::arguments_are_exact(argc, argv)) {
    return usage();
  }
  const auto signal_number = dedive::parse_signal_number(argv[1]);
  const char* instance_text = argc == 3 ? argv[2] : nullptr;
  dedive::EventName event_name;
  // The optional is tested before it is dereferenced: 2147483648 exceeds the 32-bit limit, parses
  // to nothing and stops here.
  if (!signal_number || !dedive::make_event_name(event_name, *signal_number, instance_text)) {
    return usage();
  }
  switch (dedive::signal_named_event(event_name)) {
    case dedive::EventOutcome::set:
      return dedive::status_success;
    case dedive::EventOutcome::not_opened:
      return failure(dedive::open_failed_line);
    case dedive::EventOutcome::not_set:
      break;
  }
  return failure(dedive::set_failed_line);
}
