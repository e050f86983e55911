// Waiting for a target's end on POSIX: its kill event's FIFO held open for writing, with
// nothing written. The system reports POLLERR on that end once the FIFO has no reader left:
// the target closed it or ended, however it ended. The wait follows the FIFO it opened, so
// a new target of the same text, which makes a FIFO of its own, does not keep it waiting.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform.h"
#include "send_posix.h"

namespace dedive {

Result wait_for_end(const char* kill_event_name, const Deadline& deadline) {
  int fd = -1;
  Result result = open_event_fifo(kill_event_name, fd);
  if (result.error == DEDIVE_ERROR_NO_TARGET) {
    return {};  // no event, or none that a target reads: it has ended, or never was
  }
  if (!result.ok()) {
    return result;
  }
  for (;;) {
    const auto left =
        deadline.endless ? -1 : static_cast<int>(ms_until(deadline, monotonic_now(), INT_MAX));
    // No event asked for: only POLLERR (no reader left) and POLLHUP wake it.
    pollfd end{fd, 0, 0};
    const int ready = poll(&end, 1, left);
    if (ready > 0) {
      break;
    }
    if (ready < 0) {
      const int error = errno;
      result =
          error == EINTR ? failure(DEDIVE_ERROR_INTERRUPTED) : failure(DEDIVE_ERROR_SYSTEM, error);
      break;
    }
    if (left == 0) {
      result = failure(DEDIVE_ERROR_TIMED_OUT);
      break;
    }
  }
  close(fd);
  return result;
}

}  // namespace dedive
