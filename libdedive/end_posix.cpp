// Waiting for a target's end on POSIX: its kill event's FIFO held open for writing, with
// nothing written. The system reports POLLERR on that end once the FIFO has no reader left:
// the target closed it or ended, however it ended. The wait follows the FIFO it opened, so
// a new target of the same text, which makes a FIFO of its own, does not keep it waiting.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "allocation.h"
#include "platform.h"
#include "send_posix.h"

struct dedive_end_watch {
  int fd = -1;  // the kill FIFO's write end; -1 once the target has ended
};

namespace dedive {

Result open_end_watch(const char* kill_event_name, const Owner* owner, dedive_end_watch*& watch) {
  watch = allocate<dedive_end_watch>();
  if (watch == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  if (kill_event_name == nullptr) {
    return {};  // a name that no event can have: none to wait for
  }
  const Result result = open_event_fifo(kill_event_name, owner, watch->fd);
  if (result.error == DEDIVE_ERROR_NO_TARGET) {
    return {};  // no event, or none that a target reads: it has ended, or never was
  }
  return result;
}

Result set_and_watch(const char* kill_event_name, const Owner* owner, dedive_end_watch*& watch) {
  watch = allocate<dedive_end_watch>();
  if (watch == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  // The descriptor that the byte went through is the one watched: it follows the FIFO of
  // the target that read it, whoever makes a FIFO under the name afterwards.
  Result result = open_event_fifo(kill_event_name, owner, watch->fd);
  if (result.ok()) {
    result = set_fifo(watch->fd, write_without_sigpipe);
  }
  return result;
}

Result wait_for_end(dedive_end_watch& watch, const Deadline& deadline) {
  for (;;) {
    if (watch.fd < 0) {
      return {};
    }
    const auto left =
        deadline.endless ? -1 : static_cast<int>(ms_until(deadline, monotonic_now(), INT_MAX));
    // No event asked for: only POLLERR (no reader left) and POLLHUP wake it.
    pollfd end{watch.fd, 0, 0};
    const int ready = poll(&end, 1, left);
    if (ready > 0) {
      close(watch.fd);
      watch.fd = -1;
      return {};
    }
    if (ready < 0) {
      const int error = errno;
      return error == EINTR ? failure(DEDIVE_ERROR_INTERRUPTED)
                            : failure(DEDIVE_ERROR_SYSTEM, error);
    }
    if (left == 0) {
      return failure(DEDIVE_ERROR_TIMED_OUT);
    }
  }
}

void close_end_watch(dedive_end_watch* watch) {
  if (watch != nullptr) {
    if (watch->fd >= 0) {
      close(watch->fd);
    }
    release(watch);
  }
}

}  // namespace dedive
