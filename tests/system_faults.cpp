// Links into target-tool-faults with -Wl,--wrap for each system call below, which the
// target library makes: failures and timings that no real system gives on demand.
//
//   DEDIVE_TEST_FAULT=CALL:N:ERRNO   the Nth call of CALL fails with ERRNO
//   DEDIVE_TEST_DELAY=CALL:US        each call of CALL returns US microseconds late
//   DEDIVE_TEST_CLOCK_START=SECONDS  the monotonic clock starts at SECONDS

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Puts a wrapper in front of each listed C library function, which either fails on purpose or
// passes the call on to the real one. A wrapper first asks fails(), which counts the calls and
// sets errno; only when that declines does the real function run, in some wrappers with its result
// held back by delayed(). Both helpers read their environment variable once, at their first use,
// so it must be set before the process makes its first wrapped call.
struct Setting {
  char call[32] = "";
  long number = 0;  // the failing call's count, or the delay
  int error = 0;
};

// Splits "open:3:13" into call "open", number 3 and error 13; "flock:500" leaves error at 0. With
// no variable, no colon or a name over 31 characters, call stays empty and so matches no wrapper.
Setting read_setting(const char* variable) {
  Setting setting;
  const char* text = std::getenv(variable);
  if (text == nullptr) {
    return setting;
  }
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr || static_cast<std::size_t>(colon - text) >= sizeof setting.call) {
    return setting;
  }
  // No terminator is copied: call starts out all zeros, and the length check above leaves room for
  // one.
  std::memcpy(setting.call, text, static_cast<std::size_t>(colon - text));
  char* rest = nullptr;
  setting.number = std::strtol(colon + 1, &rest, 10);
  if (*rest == ':') {
    setting.error = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
  }
  return setting;
}

// True when this call of the named function is to fail; errno is then set.
bool fails(const char* call) {
  static const Setting fault = read_setting("DEDIVE_TEST_FAULT");
  static long count = 0;
  // The name is compared first, so count advances only for the chosen function. With "open:3:13"
  // the first two opens go through, the third fails with errno 13 and the fourth goes through
  // again.
  if (std::strcmp(call, fault.call) != 0 || ++count != fault.number) {
    return false;
  }
  errno = fault.error;
  return true;
}

// The real call has already run when this is entered, as its result is the argument: other
// processes can see its effect while the caller still waits. Only mkfifo, open and flock pass
// through here.
template <class Result>
Result delayed(const char* call, Result result) {
  static const Setting delay = read_setting("DEDIVE_TEST_DELAY");
  if (std::strcmp(call, delay.call) == 0) {
    const int saved = errno;
    // Microseconds to nanoseconds: 500 becomes 500000. The delay must stay below 1000000, since
    // nanosleep refuses a full second in this field.
    const timespec moment{0, delay.number * 1000};
    nanosleep(&moment, nullptr);
    // The caller must see the errno of its own call, not one left by nanosleep.
    errno = saved;
  }
  return result;
}

}  // namespace

// NOLINTBEGIN: the names and signatures are the C library's.
extern "C" {

// The linker's wrap option sends calls of mkfifo to __wrap_mkfifo and binds __real_mkfifo to the C
// library's function; the same holds for each pair below.
int __real_mkfifo(const char* path, mode_t mode);
int __real_chmod(const char* path, mode_t mode);
int __real_open(const char* path, int flags, ...);
int __real_fstat(int fd, struct stat* status);
int __real_lstat(const char* path, struct stat* status);
int __real_flock(int fd, int operation);
int __real_link(const char* from, const char* to);
int __real_rename(const char* from, const char* to);
ssize_t __real_read(int fd, void* buffer, size_t size);
int __real_poll(pollfd* fds, nfds_t count, int timeout);
void* __real_calloc(size_t count, size_t size);
ssize_t __real_getrandom(void* buffer, size_t size, unsigned int flags);
int __real_clock_gettime(clockid_t clock, timespec* time);

int __wrap_mkfifo(const char* path, mode_t mode) {
  return fails("mkfifo") ? -1 : delayed("mkfifo", __real_mkfifo(path, mode));
}

int __wrap_chmod(const char* path, mode_t mode) {
  return fails("chmod") ? -1 : __real_chmod(path, mode);
}

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The third argument may be read only if the caller passed one, which O_CREAT requires.
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
  }
  return fails("open") ? -1 : delayed("open", __real_open(path, flags, mode));
}

int __wrap_fstat(int fd, struct stat* status) {
  return fails("fstat") ? -1 : __real_fstat(fd, status);
}

int __wrap_lstat(const char* path, struct stat* status) {
  return fails("lstat") ? -1 : __real_lstat(path, status);
}

int __wrap_flock(int fd, int operation) {
  return fails("flock") ? -1 : delayed("flock", __real_flock(fd, operation));
}

int __wrap_link(const char* from, const char* to) {
  return fails("link") ? -1 : __real_link(from, to);
}

int __wrap_rename(const char* from, const char* to) {
  return fails("rename") ? -1 : __real_rename(from, to);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  return fails("read") ? -1 : __real_read(fd, buffer, size);
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  return fails("poll") ? -1 : __real_poll(fds, count, timeout);
}

void* __wrap_calloc(size_t count, size_t size) {
  return fails("calloc") ? nullptr : __real_calloc(count, size);
}

ssize_t __wrap_getrandom(void* buffer, size_t size, unsigned int flags) {
  return fails("getrandom") ? -1 : __real_getrandom(buffer, size, flags);
}

int __wrap_clock_gettime(clockid_t clock, timespec* time) {
  const int result = __real_clock_gettime(clock, time);
  static const char* start_text = std::getenv("DEDIVE_TEST_CLOCK_START");
  if (start_text == nullptr || result != 0 || clock != CLOCK_MONOTONIC) {
    return result;
  }
  // Taken at the first successful monotonic reading, and the zero point for the later ones.
  static const timespec first = *time;
  const auto start = static_cast<std::int64_t>(std::strtoll(start_text, nullptr, 10));
  // Only whole seconds shift, so the clock still runs at its true pace. With a start of 100 and a
  // first reading of 5000.9, that reading becomes 100.9 and a later 5003.2 becomes 103.2.
  time->tv_sec = static_cast<time_t>(start + (time->tv_sec - first.tv_sec));
  return result;
}

}  // extern "C"
// NOLINTEND
