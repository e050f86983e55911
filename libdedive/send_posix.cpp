// Setting an event on POSIX: one byte into the FIFO that its target reads.

#include "send_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "event_path.h"

namespace {

using dedive::failure;
using dedive::Result;

// The look at the name, which comes before the open: the open of another user's object
// would fail for want of the right before it showed what the object is.
Result lookup_failure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return failure(DEDIVE_ERROR_NO_TARGET, error);
    case EACCES:
      return failure(DEDIVE_ERROR_ACCESS_DENIED, error);
    default:
      return failure(DEDIVE_ERROR_SYSTEM, error);
  }
}

// The open of what was a FIFO a moment ago.
Result open_failure(int error) {
  switch (error) {
    case ENXIO:  // a FIFO that nobody reads
    case ENOENT:
    case ENAMETOOLONG:
      return failure(DEDIVE_ERROR_NO_TARGET, error);
    case EACCES:
    case EPERM:
    case EROFS:
      return failure(DEDIVE_ERROR_ACCESS_DENIED, error);
    case ELOOP:
    case EISDIR:
    case EOPNOTSUPP:
    case ETXTBSY:
      return failure(DEDIVE_ERROR_NOT_AN_EVENT, error);
    default:
      return failure(DEDIVE_ERROR_SYSTEM, error);
  }
}

}  // namespace

namespace dedive {

Result open_event_fifo(const char* event_name, const Owner* owner, int& fd) {
  EventPath path;
  if (!make_event_path(path, event_name)) {
    return failure(DEDIVE_ERROR_NO_TARGET);  // a "/", or too long: no FIFO can have that name
  }
  // Anyone may leave a file or anything else under the name; only a FIFO is an event, and
  // nothing is written to what is not one. Anyone may make a FIFO under it too, and read
  // it, while no target of the name lives: only its owner tells whose it is.
  struct stat named {};
  if (lstat(path, &named) != 0) {
    return lookup_failure(errno);
  }
  // A target's FIFO has one name. A second one is a hard link that someone made to another
  // target's FIFO, which would take a request for this text to that target. (After the open
  // it may have none: its closing target has just removed it.)
  if (!S_ISFIFO(named.st_mode) || named.st_nlink > 1) {
    return failure(DEDIVE_ERROR_NOT_AN_EVENT);
  }
  if (owner != nullptr && named.st_uid != owner->uid) {
    return failure(DEDIVE_ERROR_OTHER_OWNER);
  }
  // Never creates anything, follows no link, and does not wait: a FIFO that nobody reads
  // (its target has died, or never was) fails here with ENXIO.
  fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return open_failure(errno);
  }
  // What stands there may have changed since the look.
  struct stat opened {};
  Result result;
  if (fstat(fd, &opened) != 0) {
    result = failure(DEDIVE_ERROR_SYSTEM, errno);
  } else if (!S_ISFIFO(opened.st_mode) || opened.st_nlink > 1) {
    result = failure(DEDIVE_ERROR_NOT_AN_EVENT);
  } else if (owner != nullptr && opened.st_uid != owner->uid) {
    result = failure(DEDIVE_ERROR_OTHER_OWNER);
  }
  if (!result.ok()) {
    close(fd);
    fd = -1;
  }
  return result;
}

Result set_fifo(int fd, WriteByte write_byte) {
  // EAGAIN: a FIFO too full to take the byte holds pending sets already, and so is set.
  // A reader gone since the open (EPIPE) or a real fault leaves it not set.
  if (const int error = write_byte(fd); error != 0 && error != EAGAIN) {
    return failure(DEDIVE_ERROR_NOT_SET, error);
  }
  return {};
}

Result set_fifo_event(const char* event_name, const Owner* owner, WriteByte write_byte) {
  int fd = -1;
  Result result = open_event_fifo(event_name, owner, fd);
  if (!result.ok()) {
    return result;
  }
  result = set_fifo(fd, write_byte);
  close(fd);
  return result;
}

}  // namespace dedive
