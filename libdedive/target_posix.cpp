// A target's events on POSIX: each is a FIFO (see event_path.h) that the target holds open
// for reading and writing in one descriptor, so that it never reads end-of-file and poll
// never spins when a sender closes. A set event has bytes pending; taking it drains them all.
//
// A sender's open succeeds only while someone reads the FIFO, and only the target's own
// user may read it. Creators of one instance text take turns by a lock file beside the
// events, of this user's and mode 0600, which a live target holds for its whole life: no
// one who was only granted the right to set can open it, and the system lets it go with the
// target's last descriptor, however the target ends. The lock's holder alone replaces a
// FIFO that no one reads, without ever opening it for reading: a sender meanwhile finds no
// target, never a FIFO that swallows its request.

#include <fcntl.h>
#include <poll.h>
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

#include "event_path.h"
#include "platform.h"

namespace {

// A name of this process's: where it stands, and which object it named when made.
struct Named {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool named = false;  // the path names this object, as far as this process knows
};

struct Fifo : Named {
  dedive::EventPath path{};
};

// The lock file of a target: event_folder "event-lock." and the kill event's name, which
// is as long as the interrupt event's file name and so fits wherever that does.
constexpr char lock_prefix[] = "event-lock.";
using LockPath = char[sizeof dedive::event_folder + sizeof lock_prefix + dedive::event_name_size];

struct Lock : Named {
  LockPath path{};
};

}  // namespace

namespace dedive {

struct Events {
  Lock lock;
  Fifo kill;
  Fifo interrupt;
};

}  // namespace dedive

static_assert(std::is_trivially_destructible_v<dedive::Events>, "freed without a destructor");

namespace {

constexpr mode_t owner_only = 0600;
// Beyond the owner, only the right to set: a reader could take the requests.
constexpr mode_t allowed_mode = 0622;

constexpr int open_flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int most_tries = 8;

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

dedive_error held_or_failure(long& system_error) {
  return is_held(errno) ? DEDIVE_ERROR_NAME_TAKEN : system_failure(system_error);
}

bool still_named(const char* path, const Named& made) {
  struct stat named {};
  return lstat(path, &named) == 0 && named.st_dev == made.device && named.st_ino == made.inode;
}

void close_fd(Named& made) {
  if (made.fd >= 0) {
    close(made.fd);
    made.fd = -1;
  }
}

// Removes the name while it still is this process's object: another may stand there now.
void remove_name(const char* path, Named& made, bool creator) {
  if (creator && made.named && still_named(path, made)) {
    unlink(path);
  }
  made.named = false;
}

bool make_lock_path(Lock& lock, const char* kill_event_name) {
  if (std::strchr(kill_event_name, '/') != nullptr) {
    return false;
  }
  const int length = std::snprintf(lock.path, sizeof lock.path, "%s%s%s", dedive::event_folder,
                                   lock_prefix, kill_event_name);
  return length > 0 && static_cast<std::size_t>(length) < sizeof lock.path;
}

// Gives the owner back the right to open a lock file of this user's that a target left under a
// umask that took it away, as the target's own create did. False for anything else.
bool made_unreadable(const char* path) {
  const int error = errno;
  struct stat named {};
  const bool own_file = lstat(path, &named) == 0 && S_ISREG(named.st_mode) &&
                        named.st_uid == geteuid() && (named.st_mode & 0400) == 0;
  // The name is this user's in a sticky folder: no one else can put a link in its place.
  const bool made = own_file && chmod(path, owner_only) == 0;
  errno = error;
  return made;
}

// Takes the instance text's lock, or finds it held: by a live target, by a creator at work,
// or by anything else that stands under its name.
dedive_error take_lock(Lock& lock, long& system_error) {
  for (int tries = 0; tries < most_tries; ++tries) {
    lock.fd = open(lock.path, O_RDONLY | O_CREAT | open_flags, owner_only);
    if (lock.fd < 0 && errno == EACCES && made_unreadable(lock.path)) {
      continue;
    }
    if (lock.fd < 0) {
      return held_or_failure(system_error);
    }
    struct stat opened {};
    if (fstat(lock.fd, &opened) != 0) {
      return system_failure(system_error);
    }
    if (!S_ISREG(opened.st_mode) || opened.st_uid != geteuid()) {
      return DEDIVE_ERROR_NAME_TAKEN;
    }
    if (flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? DEDIVE_ERROR_NAME_TAKEN : system_failure(system_error);
    }
    lock.device = opened.st_dev;
    lock.inode = opened.st_ino;
    // A target that was closing may have removed the file since this open.
    if (still_named(lock.path, lock)) {
      lock.named = true;
      // The umask applied to the create; the owner must be able to open it again.
      if ((opened.st_mode & 07777) != owner_only && fchmod(lock.fd, owner_only) != 0) {
        return system_failure(system_error);
      }
      return DEDIVE_OK;
    }
    close_fd(lock);
  }
  return DEDIVE_ERROR_NAME_TAKEN;  // others keep making and removing it
}

// Clears the event's name, holding the lock: a FIFO of this user's that no one reads is what
// a dead target left, and goes; anything else is taken.
dedive_error clear_stale(const char* path, long& system_error) {
  struct stat named {};
  if (lstat(path, &named) != 0) {
    return errno == ENOENT ? DEDIVE_OK : system_failure(system_error);
  }
  if (!S_ISFIFO(named.st_mode) || named.st_uid != geteuid()) {
    return DEDIVE_ERROR_NAME_TAKEN;
  }
  // A probe for a reader: it writes nothing, and reads nothing of what a sender wrote.
  const int probe = open(path, O_WRONLY | open_flags);
  if (probe >= 0) {
    close(probe);
    return DEDIVE_ERROR_NAME_TAKEN;  // someone reads it
  }
  if (errno == ENOENT) {
    return DEDIVE_OK;
  }
  if (errno != ENXIO) {
    return held_or_failure(system_error);
  }
  return unlink(path) == 0 || errno == ENOENT ? DEDIVE_OK : system_failure(system_error);
}

// Opens the FIFO just made, after giving it its mode.
dedive_error open_made_fifo(Fifo& fifo, mode_t mode, long& system_error) {
  if (chmod(fifo.path, mode) != 0) {
    return system_failure(system_error);
  }
  fifo.fd = open(fifo.path, O_RDWR | open_flags);
  if (fifo.fd < 0) {
    return system_failure(system_error);
  }
  struct stat opened {};
  if (fstat(fifo.fd, &opened) != 0) {
    return system_failure(system_error);
  }
  if (!S_ISFIFO(opened.st_mode) || opened.st_uid != geteuid()) {
    return DEDIVE_ERROR_NAME_TAKEN;  // not what was made a moment ago
  }
  fifo.device = opened.st_dev;
  fifo.inode = opened.st_ino;
  return DEDIVE_OK;
}

// Makes the FIFO under the event's name, with the mode asked for whatever the umask, and
// opens it: until then a sender finds no reader, and so no target.
dedive_error create_fifo(Fifo& fifo, const char* event_name, mode_t mode, long& system_error) {
  if (!dedive::make_event_path(fifo.path, event_name)) {
    return DEDIVE_ERROR_NAME_TOO_LONG;
  }
  for (int tries = 0;; ++tries) {
    if (mkfifo(fifo.path, owner_only) == 0) {
      break;
    }
    if (errno != EEXIST) {
      return system_failure(system_error);
    }
    if (tries == most_tries) {
      return DEDIVE_ERROR_NAME_TAKEN;
    }
    const dedive_error cleared = clear_stale(fifo.path, system_error);
    if (cleared != DEDIVE_OK) {
      return cleared;
    }
  }
  // The name is this user's in a sticky folder: no one else can put a link in its place,
  // and this process removes it again if it fails before it knows the FIFO by its inode.
  const dedive_error error = open_made_fifo(fifo, mode, system_error);
  if (error == DEDIVE_ERROR_SYSTEM) {
    unlink(fifo.path);
  }
  fifo.named = error == DEDIVE_OK;
  return error;
}

// Takes every pending byte. Sets pending when there were any.
dedive_error drain(const Fifo& fifo, bool& pending, long& system_error) {
  char bytes[512];
  for (;;) {
    const ssize_t got = read(fifo.fd, bytes, sizeof bytes);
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
  dedive_error error = make_lock_path(made->lock, names.kill) ? take_lock(made->lock, system_error)
                                                              : DEDIVE_ERROR_NAME_TOO_LONG;
  if (error == DEDIVE_OK) {
    error = create_fifo(made->kill, names.kill, mode, system_error);
  }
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

Moment monotonic_now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return {static_cast<std::int64_t>(time.tv_sec), time.tv_nsec};
}

dedive_error wait_for_request(const Events& events, const Deadline& deadline, long& system_error) {
  for (;;) {
    const int left =
        deadline.endless ? -1 : static_cast<int>(ms_until(deadline, monotonic_now(), INT_MAX));
    if (left == 0) {
      return DEDIVE_OK;
    }
    pollfd readers[2] = {{events.kill.fd, POLLIN, 0}, {events.interrupt.fd, POLLIN, 0}};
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
      return events.kill.fd;
    case DEDIVE_REQUEST_INTERRUPT:
      return events.interrupt.fd;
    case DEDIVE_REQUEST_NONE:
      break;
  }
  return no_waitable;
}

void close_events(Events* events, bool creator) {
  if (events == nullptr) {
    return;
  }
  // The names go before the lock, which keeps other creators away until they are gone; a
  // forked child only closes its copies, since the lock is the parent's as long as it has
  // its own descriptor.
  for (Fifo* fifo : {&events->kill, &events->interrupt}) {
    remove_name(fifo->path, *fifo, creator);
    close_fd(*fifo);
  }
  remove_name(events->lock.path, events->lock, creator);
  close_fd(events->lock);
  std::free(events);
}

}  // namespace dedive
