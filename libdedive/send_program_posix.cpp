// A program's sender on POSIX: the byte written with the program's SIGPIPE handling left as it
// was.

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"
#include "send_posix.h"

namespace {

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

}  // namespace

namespace dedive {

// Writes the byte with SIGPIPE blocked in this thread alone, and takes back the SIGPIPE that
// a reader gone since the open raised, leaving pending whatever was pending before: the
// library changes no signal disposition of the program's. 0, or the write's errno.
int write_without_sigpipe(int fd) {
  const char byte = 'x';
  sigset_t pipe_signal;
  sigset_t old_mask;
  sigset_t pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigemptyset(&pending);
  Write write_call{fd, byte, -1, 0};
  if (pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask) != 0) {
    return write(fd, &byte, 1) < 0 ? errno : 0;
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
  return write_call.written < 0 ? write_call.error : 0;
}

// No FIFO's file name is longer than an EventName holds.
const bool sends_long_names = false;

Result set_event(const char* event_name, const Owner* owner) {
  return set_fifo_event(event_name, owner, write_without_sigpipe);
}

}  // namespace dedive
