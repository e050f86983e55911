// Links into target-tool-faults with -Wl,--wrap for each system call below, which the
// target library makes: failures and timings that no real system gives on demand (see
// fault_plan.h), and a clock far along its range, and fast:
//
//   DEDIVE_TEST_CLOCK_START=SECONDS  the monotonic clock starts at SECONDS
//   DEDIVE_TEST_CLOCK_RATE=N         and from there runs N times as fast as time does, as
//                                    do the time-outs given to poll

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fault_plan.h"

namespace {

// True when this call is to fail; errno is then set.
bool fails(const char* call) {
  int error = 0;
  if (!fault_plan::fails(call, error)) {
    return false;
  }
  errno = error;
  return true;
}

template <class Result>
Result late(const char* call, Result result) {
  const int saved = errno;
  fault_plan::delay(call);
  errno = saved;
  return result;
}

}  // namespace

// NOLINTBEGIN: the names and signatures are the C library's.
extern "C" {

int __real_mkfifo(const char* path, mode_t mode);
int __real_chmod(const char* path, mode_t mode);
int __real_open(const char* path, int flags, ...);
int __real_fstat(int fd, struct stat* status);
int __real_lstat(const char* path, struct stat* status);
int __real_flock(int fd, int operation);
int __real_unlink(const char* path);
int __real_rename(const char* from, const char* to);
ssize_t __real_getrandom(void* buffer, size_t size, unsigned int flags);
ssize_t __real_read(int fd, void* buffer, size_t size);
int __real_poll(pollfd* fds, nfds_t count, int timeout);
void* __real_calloc(size_t count, size_t size);
int __real_clock_gettime(clockid_t clock, timespec* time);

int __wrap_mkfifo(const char* path, mode_t mode) {
  return fails("mkfifo") ? -1 : late("mkfifo", __real_mkfifo(path, mode));
}

int __wrap_chmod(const char* path, mode_t mode) {
  return fails("chmod") ? -1 : __real_chmod(path, mode);
}

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
  }
  return fails("open") ? -1 : late("open", __real_open(path, flags, mode));
}

int __wrap_fstat(int fd, struct stat* status) {
  return fails("fstat") ? -1 : __real_fstat(fd, status);
}

int __wrap_lstat(const char* path, struct stat* status) {
  return fails("lstat") ? -1 : late("lstat", __real_lstat(path, status));
}

int __wrap_flock(int fd, int operation) {
  return fails("flock") ? -1 : late("flock", __real_flock(fd, operation));
}

int __wrap_unlink(const char* path) {
  return fails("unlink") ? -1 : late("unlink", __real_unlink(path));
}

int __wrap_rename(const char* from, const char* to) {
  return fails("rename") ? -1 : late("rename", __real_rename(from, to));
}

ssize_t __wrap_getrandom(void* buffer, size_t size, unsigned int flags) {
  return fails("getrandom") ? -1 : __real_getrandom(buffer, size, flags);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  return fails("read") ? -1 : __real_read(fd, buffer, size);
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  // On a fast clock a wait's time runs as fast: what it was given is that much shorter.
  static const char* rate_text = std::getenv("DEDIVE_TEST_CLOCK_RATE");
  if (rate_text != nullptr && timeout > 0) {
    const long long rate = std::strtoll(rate_text, nullptr, 10);
    timeout = static_cast<int>((timeout + rate - 1) / rate);
  }
  return fails("poll") ? -1 : __real_poll(fds, count, timeout);
}

void* __wrap_calloc(size_t count, size_t size) {
  return fails("calloc") ? nullptr : __real_calloc(count, size);
}

int __wrap_clock_gettime(clockid_t clock, timespec* time) {
  const int result = __real_clock_gettime(clock, time);
  static const char* start_text = std::getenv("DEDIVE_TEST_CLOCK_START");
  if (start_text == nullptr || result != 0 || clock != CLOCK_MONOTONIC) {
    return result;
  }
  static const timespec first = *time;
  static const char* rate_text = std::getenv("DEDIVE_TEST_CLOCK_RATE");
  const std::int64_t rate = rate_text == nullptr ? 1 : std::strtoll(rate_text, nullptr, 10);
  const auto start = static_cast<std::int64_t>(std::strtoll(start_text, nullptr, 10));
  constexpr std::int64_t ns_per_s = 1000000000;
  const std::int64_t elapsed =
      ((time->tv_sec - first.tv_sec) * ns_per_s + (time->tv_nsec - first.tv_nsec)) * rate;
  // The clock stops at the end of its range, as no later time can be said.
  const bool past = start > INT64_MAX - elapsed / ns_per_s;
  time->tv_sec = static_cast<time_t>(past ? INT64_MAX : start + elapsed / ns_per_s);
  time->tv_nsec = past ? 999999999 : static_cast<long>(elapsed % ns_per_s);
  return result;
}

}  // extern "C"
// NOLINTEND
