// Links into a test build of the command with -Wl,--wrap=write: before the byte goes to
// the event, the process named by DEDIVE_TEST_READER_PID (the event's only reader) is
// ended, and the write waits until that reader is gone. A reader that leaves between
// the open and the write can be had on demand this way alone.

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

extern "C" {

ssize_t __real_write(int fd, const void* buffer, size_t size);  // NOLINT

ssize_t __wrap_write(int fd, const void* buffer, size_t size) {  // NOLINT
  const char* reader = std::getenv("DEDIVE_TEST_READER_PID");
  if (fd > 2 && reader != nullptr) {
    kill(static_cast<pid_t>(std::strtol(reader, nullptr, 10)), SIGTERM);
    // A FIFO's writing end polls as POLLERR once it has no reader left; until then it
    // polls as writable at once, so each try waits a moment of its own.
    for (int tries = 0; tries < 1000; ++tries) {
      pollfd event{fd, POLLOUT, 0};
      if (poll(&event, 1, 0) == 1 && (event.revents & POLLERR) != 0) {
        break;
      }
      const timespec moment{0, 10000000};
      nanosleep(&moment, nullptr);
    }
  }
  return __real_write(fd, buffer, size);
}
}
