// Setting an event on POSIX: one byte into the FIFO that its target reads.

#include "send_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "event_path.h"
#include "platform.h"

namespace {

dedive_error failure(dedive_error error, long& system_error) {
  system_error = errno;
  return error;
}

// The look at the name, which comes before the open: the open of another user's object
// would fail for want of the right before it showed what the object is.
dedive_error lookup_failure(long& system_error) {
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return failure(DEDIVE_ERROR_NO_TARGET, system_error);
    case EACCES:
      return failure(DEDIVE_ERROR_ACCESS_DENIED, system_error);
    default:
      return failure(DEDIVE_ERROR_SYSTEM, system_error);
  }
}

// The open of what was a FIFO a moment ago.
dedive_error open_failure(long& system_error) {
  switch (errno) {
    case ENXIO:  // a FIFO that nobody reads
    case ENOENT:
    case ENAMETOOLONG:
      return failure(DEDIVE_ERROR_NO_TARGET, system_error);
    case EACCES:
    case EPERM:
    case EROFS:
      return failure(DEDIVE_ERROR_ACCESS_DENIED, system_error);
    case ELOOP:
    case EISDIR:
    case EOPNOTSUPP:
    case ETXTBSY:
      return failure(DEDIVE_ERROR_NOT_AN_EVENT, system_error);
    default:
      return failure(DEDIVE_ERROR_SYSTEM, system_error);
  }
}

}  // namespace

namespace dedive {

const bool sends_long_names = false;

dedive_error set_fifo_event(const char* event_name, WriteByte write_byte, long& system_error) {
  EventPath path;
  if (!make_event_path(path, event_name)) {
    return DEDIVE_ERROR_NO_TARGET;  // a "/": no target can have that name
  }
  // Anyone may leave a file or anything else under the name; only a FIFO is an event, and
  // nothing is written to what is not one.
  struct stat named {};
  if (lstat(path, &named) != 0) {
    return lookup_failure(system_error);
  }
  if (!S_ISFIFO(named.st_mode)) {
    return DEDIVE_ERROR_NOT_AN_EVENT;
  }
  // Never creates anything, follows no link, and does not wait: a FIFO that nobody reads
  // (its target has died, or never was) fails here with ENXIO.
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return open_failure(system_error);
  }
  // What stands there may have changed since the look.
  struct stat opened {};
  dedive_error error = DEDIVE_OK;
  if (fstat(fd, &opened) != 0) {
    error = failure(DEDIVE_ERROR_SYSTEM, system_error);
  } else if (!S_ISFIFO(opened.st_mode)) {
    error = DEDIVE_ERROR_NOT_AN_EVENT;
  } else if (write_byte(fd) < 0 && errno != EAGAIN) {
    // EAGAIN: a FIFO too full to take the byte holds pending sets already, and so is set.
    // A reader gone since the open (EPIPE) or a real fault leaves it not set.
    error = failure(DEDIVE_ERROR_NOT_SET, system_error);
  }
  close(fd);
  return error;
}

// The command ignores SIGPIPE before anything else.
template <>
dedive_error set_event<Sender::command>(const char* event_name, long& system_error) {
  return set_fifo_event(
      event_name,
      [](int fd) {
        const char byte = 'x';
        return write(fd, &byte, 1);
      },
      system_error);
}

}  // namespace dedive
