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

void take_back_sigpipe(const sigset_t& pipe_signal) {
  const timespec now{0, 0};
  while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
  }
}

struct Write {
  int fd;
  char byte;
  ssize_t written;
  int error;
};

// A write in a thread of its own, with every signal blocked: its pending signals start empty,
// so the SIGPIPE that its write raises is its alone, and the one it takes back.
void* write_alone(void* argument) {
  auto& write_call = *static_cast<Write*>(argument);
  write_call.written = write(write_call.fd, &write_call.byte, 1);
  write_call.error = errno;
  if (write_call.written < 0 && write_call.error == EPIPE) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    take_back_sigpipe(pipe_signal);
  }
  return nullptr;
}

bool write_in_own_thread(Write& write_call) {
  sigset_t all;
  sigset_t old_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pthread_t thread;
  const bool started = pthread_create(&thread, nullptr, write_alone, &write_call) == 0;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return started && pthread_join(thread, nullptr) == 0;
}

// Writes the byte with SIGPIPE blocked in this thread alone, and takes back the SIGPIPE that
// a reader gone since the open raised, leaving pending whatever was pending before: the
// library changes no signal disposition of the program's.
ssize_t write_without_sigpipe(int fd, const char& byte) {
  sigset_t pipe_signal;
  sigset_t old_mask;
  sigset_t pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigemptyset(&pending);
  Write write_call{fd, byte, -1, 0};
  if (pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask) != 0) {
    return write(fd, &byte, 1);
  }
  // A SIGPIPE already pending, to this thread or to the process, cannot be told apart from the
  // write's own, which a thread's would absorb: a thread of its own writes instead. Otherwise
  // the write's SIGPIPE is this thread's, which sigtimedwait takes before the process's.
  const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  if (!was_pending || !write_in_own_thread(write_call)) {
    write_call.written = write(fd, &byte, 1);
    write_call.error = errno;
    if (write_call.written < 0 && write_call.error == EPIPE && !was_pending) {
      take_back_sigpipe(pipe_signal);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = write_call.error;
  return write_call.written;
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
