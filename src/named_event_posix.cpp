#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "event_path.h"
#include "named_event.h"

namespace dedive {

EventOutcome signal_named_event(const char* event_name) {
  EventPath path;
  if (!make_event_path(path, event_name)) {
    return EventOutcome::not_opened;
  }
  // Never creates anything, follows no link, and does not wait: a FIFO that nobody reads
  // (its target has died, or never was) fails here with ENXIO.
  const int event = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (event < 0) {
    return EventOutcome::not_opened;
  }
  // Anyone may leave a file or anything else under the name; only a FIFO is an event,
  // and nothing is written to what is not one.
  struct stat opened {};
  if (fstat(event, &opened) != 0 || !S_ISFIFO(opened.st_mode)) {
    close(event);
    return EventOutcome::not_opened;
  }
  // A FIFO too full to take the byte holds pending sets already: the event is set. Only
  // a reader gone since the open (EPIPE) or a real fault leaves it not set.
  const char request = 1;
  const bool set = write(event, &request, 1) == 1 || errno == EAGAIN;
  close(event);
  return set ? EventOutcome::set : EventOutcome::not_set;
}

}  // namespace dedive
