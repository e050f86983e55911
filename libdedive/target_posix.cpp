// A target's events on POSIX: each is a FIFO (see event_path.h) that the target holds open
// for reading, and for writing too, so that it never reads end-of-file and poll never
// spins when a sender closes. A set event has bytes pending; taking it drains them all.
//
// An event's name only ever names a FIFO that its target already reads: the FIFO is made
// and opened under a private name first, and then linked under the event's name, which
// fails if the name exists. A live target holds a shared lock on its FIFO, and whoever
// replaces a stale FIFO holds an exclusive one on it, so that of several creators that
// find the same stale FIFO exactly one replaces it.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <sys/random.h>
#endif

#include "event_path.h"
#include "platform.h"

namespace {

struct Fifo {
  dedive::EventPath path{};
  int reader = -1;
  int writer = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool named = false;  // path names this FIFO, as far as this process knows
};

}  // namespace

namespace dedive {

struct Events {
  Fifo kill;
  Fifo interrupt;
};

}  // namespace dedive

static_assert(std::is_trivially_destructible_v<dedive::Events>, "freed without a destructor");

namespace {

constexpr mode_t owner_only = 0600;
// Beyond the owner, only the right to set: a reader could take the requests.
constexpr mode_t allowed_mode = 0622;

// A private name: the prefix, the creator's pid, and 64 random bits in hex.
constexpr char private_prefix[] = ".dedive-new.";
using PrivatePath = char[sizeof dedive::event_folder + sizeof private_prefix + 40];

constexpr int open_flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// What a name that someone else holds gives when opened: a live FIFO of another user's,
// a symbolic link, a directory, a socket.
bool is_held(int error) {
  return error == EACCES || error == EPERM || error == ELOOP || error == EISDIR || error == ENXIO ||
         error == EOPNOTSUPP;
}

dedive_error system_failure(long& system_error) {
  system_error = errno;
  return DEDIVE_ERROR_SYSTEM;
}

void close_ends(Fifo& fifo) {
  for (int* fd : {&fifo.reader, &fifo.writer}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
}

bool random_bits(std::uint64_t& bits) {
#if defined(__linux__)
  return getrandom(&bits, sizeof bits, 0) == static_cast<ssize_t>(sizeof bits);
#else
  arc4random_buf(&bits, sizeof bits);
  return true;
#endif
}

bool make_private_path(PrivatePath& path, std::uint64_t bits) {
  const int length =
      std::snprintf(path, sizeof path, "%s%s%ld.%016llx", dedive::event_folder, private_prefix,
                    static_cast<long>(getpid()), static_cast<unsigned long long>(bits));
  return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

// Removes the private names that creates of this user left when they were killed: the
// pid in the name is of a process that has ended.
void remove_abandoned_private_names() {
  DIR* folder = opendir(dedive::event_folder);
  if (folder == nullptr) {
    return;
  }
  const uid_t user = geteuid();
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, private_prefix, sizeof private_prefix - 1) != 0) {
      continue;
    }
    const long pid = std::strtol(name + sizeof private_prefix - 1, nullptr, 10);
    struct stat found {};
    if (pid <= 0 || pid > INT_MAX || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH ||
        fstatat(dirfd(folder), name, &found, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISFIFO(found.st_mode) || found.st_uid != user) {
      continue;
    }
    unlinkat(dirfd(folder), name, 0);
  }
  closedir(folder);
}

// Makes the FIFO under a private name, with the mode asked for whatever the umask, and
// opens both ends; the reader holds the shared lock that shows a live target.
dedive_error make_private_fifo(Fifo& fifo, PrivatePath& path, mode_t mode, long& system_error) {
  for (int tries = 0;; ++tries) {
    std::uint64_t bits = 0;
    if (random_bits(bits) && make_private_path(path, bits) && mkfifo(path, owner_only) == 0) {
      break;
    }
    path[0] = '\0';  // not this process's
    if (errno != EEXIST || tries == 8) {
      return system_failure(system_error);
    }
  }
  // The umask applied to mkfifo; the name is this user's, in a sticky folder.
  if (chmod(path, mode) != 0) {
    return system_failure(system_error);
  }
  fifo.reader = open(path, O_RDONLY | open_flags);
  if (fifo.reader < 0) {
    return system_failure(system_error);
  }
  struct stat opened {};
  if (fstat(fifo.reader, &opened) != 0) {
    return system_failure(system_error);
  }
  if (!S_ISFIFO(opened.st_mode) || opened.st_uid != geteuid()) {
    errno = EEXIST;  // not what was made a moment ago
    return system_failure(system_error);
  }
  fifo.device = opened.st_dev;
  fifo.inode = opened.st_ino;
  if (flock(fifo.reader, LOCK_SH | LOCK_NB) != 0) {
    return system_failure(system_error);
  }
  fifo.writer = open(path, O_WRONLY | open_flags);
  if (fifo.writer < 0) {
    return system_failure(system_error);
  }
  return DEDIVE_OK;
}

// Links the private FIFO under the event's name after a call on that name failed with
// errno: when the name went in the meantime (a target that was closing).
dedive_error link_if_vanished(const char* private_path, const char* path, long& system_error) {
  if (errno != ENOENT) {
    return is_held(errno) ? DEDIVE_ERROR_NAME_TAKEN : system_failure(system_error);
  }
  if (link(private_path, path) == 0) {
    return DEDIVE_OK;
  }
  return errno == EEXIST ? DEDIVE_ERROR_NAME_TAKEN : system_failure(system_error);
}

// Moves the private FIFO over the stale one opened as stale, once this process holds the
// stale FIFO's exclusive lock and the event's name still is that FIFO.
dedive_error move_over(int stale, const char* path, const char* private_path, bool& moved,
                       long& system_error) {
  struct stat opened {};
  if (fstat(stale, &opened) != 0) {
    return system_failure(system_error);
  }
  if (!S_ISFIFO(opened.st_mode) || opened.st_uid != geteuid()) {
    return DEDIVE_ERROR_NAME_TAKEN;  // another user's, or no FIFO
  }
  if (flock(stale, LOCK_EX | LOCK_NB) != 0) {
    // a live target, or another creator replacing it
    return errno == EWOULDBLOCK ? DEDIVE_ERROR_NAME_TAKEN : system_failure(system_error);
  }
  struct stat named {};
  if (lstat(path, &named) != 0) {
    return link_if_vanished(private_path, path, system_error);
  }
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return DEDIVE_ERROR_NAME_TAKEN;  // another creator replaced it first
  }
  if (rename(private_path, path) != 0) {
    return system_failure(system_error);
  }
  moved = true;
  return DEDIVE_OK;
}

// Puts the private FIFO under the event's name, which holds something: a FIFO of this
// user's that no target reads is replaced; anything else is taken. Sets moved when the
// private name is gone.
dedive_error replace_stale(const Fifo& fifo, const char* private_path, bool& moved,
                           long& system_error) {
  const int probe = open(fifo.path, O_WRONLY | open_flags);
  if (probe >= 0) {
    close(probe);  // a live target reads it, or it is no FIFO; nothing was written
    return DEDIVE_ERROR_NAME_TAKEN;
  }
  if (errno != ENXIO) {
    return link_if_vanished(private_path, fifo.path, system_error);
  }
  const int stale = open(fifo.path, O_RDONLY | open_flags);
  if (stale < 0) {
    return link_if_vanished(private_path, fifo.path, system_error);
  }
  const dedive_error error = move_over(stale, fifo.path, private_path, moved, system_error);
  close(stale);
  return error;
}

dedive_error create_fifo(Fifo& fifo, const char* event_name, mode_t mode, long& system_error) {
  if (!dedive::make_event_path(fifo.path, event_name)) {
    return DEDIVE_ERROR_NAME_TOO_LONG;
  }
  PrivatePath private_path{};
  bool moved = false;
  dedive_error error = make_private_fifo(fifo, private_path, mode, system_error);
  if (error == DEDIVE_OK && link(private_path, fifo.path) != 0) {
    error = errno == EEXIST ? replace_stale(fifo, private_path, moved, system_error)
                            : system_failure(system_error);
  }
  fifo.named = error == DEDIVE_OK;
  if (private_path[0] != '\0' && !moved) {
    unlink(private_path);
  }
  return error;
}

void remove_fifo(Fifo& fifo, bool creator) {
  // Only while the name still is this FIFO: another target may have replaced it.
  struct stat named {};
  if (creator && fifo.named && lstat(fifo.path, &named) == 0 && named.st_dev == fifo.device &&
      named.st_ino == fifo.inode) {
    unlink(fifo.path);
  }
  fifo.named = false;
  close_ends(fifo);
}

// Takes every pending byte. Sets *pending when there were any.
dedive_error drain(const Fifo& fifo, bool& pending, long& system_error) {
  char bytes[512];
  for (;;) {
    const ssize_t got = read(fifo.reader, bytes, sizeof bytes);
    if (got > 0) {
      pending = true;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && errno != EAGAIN) {
      return system_failure(system_error);
    } else {
      return DEDIVE_OK;
    }
  }
}

// The monotonic clock as seconds and nanoseconds, compared and subtracted as such, so that
// no sum of them can overflow whatever the uptime and the width of long.
timespec now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return time;
}

// The moment timeout_ms after start; false when it lies past the clock's range.
bool deadline_after(const timespec& start, long timeout_ms, timespec& deadline) {
  constexpr long ns_per_s = 1000000000;
  using seconds = std::int64_t;
  const seconds whole = timeout_ms / 1000;
  long nanoseconds = start.tv_nsec + (timeout_ms % 1000) * 1000000;
  seconds carry = 0;
  if (nanoseconds >= ns_per_s) {
    nanoseconds -= ns_per_s;
    carry = 1;
  }
  constexpr seconds last_second = sizeof(time_t) == 4 ? INT32_MAX : INT64_MAX;
  if (static_cast<seconds>(start.tv_sec) > last_second - whole - carry) {
    return false;
  }
  deadline.tv_sec = static_cast<time_t>(start.tv_sec + whole + carry);
  deadline.tv_nsec = nanoseconds;
  return true;
}

// What poll is given to wait until the deadline: the time left in whole milliseconds,
// rounded up so that it never wakes early, or 0 once the deadline has passed.
int poll_ms_until(const timespec& deadline) {
  const timespec time = now();
  if (time.tv_sec > deadline.tv_sec ||
      (time.tv_sec == deadline.tv_sec && time.tv_nsec >= deadline.tv_nsec)) {
    return 0;
  }
  const std::int64_t seconds = static_cast<std::int64_t>(deadline.tv_sec) - time.tv_sec;
  if (seconds > INT_MAX / 1000 - 1) {
    return INT_MAX;
  }
  const std::int64_t nanoseconds = seconds * 1000000000 + (deadline.tv_nsec - time.tv_nsec);
  return static_cast<int>((nanoseconds + 999999) / 1000000);
}

}  // namespace

namespace dedive {

const dedive_waitable no_waitable = -1;

dedive_error check_event_name(const char* event_name) {
  // dedive opens the FIFO by its file name, which has at most NAME_MAX bytes.
  return sizeof event_file_prefix - 1 + std::strlen(event_name) > NAME_MAX
             ? DEDIVE_ERROR_NAME_TOO_LONG
             : DEDIVE_OK;
}

long current_process() { return static_cast<long>(getpid()); }

dedive_error create_events(const TargetNames& names, const dedive_target_options* options,
                           Events*& events, long& system_error) {
  const mode_t mode = options == nullptr || options->posix_mode == 0
                          ? owner_only
                          : static_cast<mode_t>(options->posix_mode) | owner_only;
  if ((mode & ~allowed_mode) != 0) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;
  }
  void* memory = std::calloc(1, sizeof(Events));
  if (memory == nullptr) {
    return DEDIVE_ERROR_OUT_OF_MEMORY;
  }
  auto* made = new (memory) Events;
  remove_abandoned_private_names();
  dedive_error error = create_fifo(made->kill, names.kill, mode, system_error);
  if (error == DEDIVE_OK) {
    error = create_fifo(made->interrupt, names.interrupt, mode, system_error);
  }
  if (error != DEDIVE_OK) {
    close_events(made, true);
    return error;
  }
  events = made;
  return DEDIVE_OK;
}

dedive_error take_request(const Events& events, dedive_request& request, long& system_error) {
  bool pending = false;
  dedive_error error = drain(events.kill, pending, system_error);
  if (error != DEDIVE_OK || pending) {
    request = pending ? DEDIVE_REQUEST_KILL : DEDIVE_REQUEST_NONE;
    return error;
  }
  error = drain(events.interrupt, pending, system_error);
  request = pending ? DEDIVE_REQUEST_INTERRUPT : DEDIVE_REQUEST_NONE;
  return error;
}

dedive_error wait_for_request(const Events& events, long timeout_ms, long& system_error) {
  timespec deadline{};
  // A time-out that runs past the clock's range waits without end.
  const bool timed = timeout_ms >= 0 && deadline_after(now(), timeout_ms, deadline);
  for (;;) {
    const int left = timed ? poll_ms_until(deadline) : -1;
    if (left == 0) {
      return DEDIVE_OK;
    }
    pollfd readers[2] = {{events.kill.reader, POLLIN, 0}, {events.interrupt.reader, POLLIN, 0}};
    const int ready = poll(readers, 2, left);
    if (ready > 0) {
      return DEDIVE_OK;
    }
    if (ready < 0) {
      return errno == EINTR ? DEDIVE_ERROR_INTERRUPTED : system_failure(system_error);
    }
  }
}

dedive_waitable waitable_of(const Events& events, dedive_request request) {
  switch (request) {
    case DEDIVE_REQUEST_KILL:
      return events.kill.reader;
    case DEDIVE_REQUEST_INTERRUPT:
      return events.interrupt.reader;
    case DEDIVE_REQUEST_NONE:
      break;
  }
  return no_waitable;
}

void close_events(Events* events, bool creator) {
  if (events == nullptr) {
    return;
  }
  remove_fifo(events->kill, creator);
  remove_fifo(events->interrupt, creator);
  std::free(events);
}

}  // namespace dedive
