/*
 * Turns the arguments into an event name, sets that event, and maps the outcome to one line of
 * output and an exit status. Unusable arguments are turned away before any event is touched.
 */
#include "command.h"

#include <cstdio>

#include "command_sender.h"
#include "console.h"
#include "event_names.h"
#include "messages.h"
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

namespace dedive {

int run_command(int argc, char* argv[]) {
  // Comes first, since usage and failure below both write.
  keep_status_on_failed_writes();
  if (argc < 2 || argc > 3 || !arguments_are_exact(argc, argv)) {
    return usage();
  }
  const auto signal_number = parse_signal_number(argv[1]);
  const char* instance_text = argc == 3 ? argv[2] : nullptr;
  EventName event_name;
  // The test of signal_number must stay on the left: it keeps an empty optional from being
  // dereferenced.
  if (!signal_number || !make_event_name(event_name, *signal_number, instance_text)) {
    return usage();
  }
  // Such a text counts as a target that cannot be opened, status 2, not as a usage error, status
  // 1.
  if (has_separator(instance_text)) {
    return failure(open_failed_line);
  }
  switch (set_event_from_command(event_name)) {
    case DEDIVE_OK:
      return status_success;
    case DEDIVE_ERROR_NOT_SET:
      return failure(set_failed_line);
    default:
      return failure(open_failed_line);
  }
}

}  // namespace dedive
