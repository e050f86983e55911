// Setting an event on POSIX: one byte into the FIFO that its target reads.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "event_path.h"
#include "platform.h"

namespace {

dedive_error failure(dedive_error error, long& system_error) {
  system_error = errno;
  return error;
}

dedive_error open_failure(const char* path, long& system_error) {
  switch (errno) {
    case ENXIO: {
      // A FIFO that nobody reads, or a socket.
      const int error = errno;
      struct stat named {};
      const bool fifo = lstat(path, &named) == 0 && S_ISFIFO(named.st_mode);
      errno = error;
      return failure(fifo ? DEDIVE_ERROR_NO_TARGET : DEDIVE_ERROR_NOT_AN_EVENT, system_error);
    }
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

// Writes the byte with SIGPIPE blocked in this thread alone, and takes back the SIGPIPE that
// a reader gone since the open raised, unless one was pending before: the library changes
// no signal disposition of the program's.
ssize_t write_without_sigpipe(int fd, const char& byte) {
  sigset_t pipe_signal;
  sigset_t old_mask;
  sigset_t pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigemptyset(&pending);
  const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask) == 0;
  const bool was_pending =
      masked && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = write(fd, &byte, 1);
  const int error = errno;
  if (masked) {
    if (written < 0 && error == EPIPE && !was_pending) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  errno = error;
  return written;
}

// The command ignores SIGPIPE itself; a program's dispositions are its own.
template <dedive::Sender sender>
ssize_t write_request(int fd) {
  const char byte = 'x';
  if constexpr (sender == dedive::Sender::command) {
    return write(fd, &byte, 1);
  } else {
    return write_without_sigpipe(fd, byte);
  }
}

}  // namespace

namespace dedive {

template <Sender sender>
dedive_error set_event(const char* event_name, long& system_error) {
  EventPath path;
  if (!make_event_path(path, event_name)) {
    return DEDIVE_ERROR_NO_TARGET;  // a "/": no target can have that name
  }
  // Never creates anything, follows no link, and does not wait: a FIFO that nobody reads
  // (its target has died, or never was) fails here with ENXIO.
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return open_failure(path, system_error);
  }
  // Anyone may leave a file or anything else under the name; only a FIFO is an event,
  // and nothing is written to what is not one.
  struct stat opened {};
  dedive_error error = DEDIVE_OK;
  if (fstat(fd, &opened) != 0) {
    error = failure(DEDIVE_ERROR_SYSTEM, system_error);
  } else if (!S_ISFIFO(opened.st_mode)) {
    error = DEDIVE_ERROR_NOT_AN_EVENT;
  } else if (write_request<sender>(fd) < 0 && errno != EAGAIN) {
    // EAGAIN: a FIFO too full to take the byte holds pending sets already, and so is set.
    // A reader gone since the open (EPIPE) or a real fault leaves it not set.
    error = failure(DEDIVE_ERROR_NOT_SET, system_error);
  }
  close(fd);
  return error;
}

template dedive_error set_event<Sender::program>(const char*, long&);
template dedive_error set_event<Sender::command>(const char*, long&);

}  // namespace dedive
