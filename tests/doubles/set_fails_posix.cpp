// Links into a test build of the command with -Wl,--wrap=write: the byte meant for the
// event is refused (EIO), so that the event opens but cannot be set, a failure no real
// system produces on demand. The command's own output goes through.

#include <unistd.h>

#include <cerrno>

extern "C" {

ssize_t __real_write(int fd, const void* buffer, size_t size);  // NOLINT

ssize_t __wrap_write(int fd, const void* buffer, size_t size) {  // NOLINT
  if (fd > 2) {
    errno = EIO;
    return -1;
  }
  return __real_write(fd, buffer, size);
}
}
