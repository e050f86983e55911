// A target's events on POSIX: each is a FIFO (see event_path.h) that the target holds open
// for reading, and for writing too, so that it never reads end-of-file and poll never
// spins when a sender closes. A set event has bytes pending; taking it drains them all.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "event_path.h"
#include "target_names.h"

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

struct dedive_target {
  dedive::TargetNames names;
  Fifo kill;
  Fifo interrupt;
  long system_error = 0;
};

static_assert(std::is_trivially_destructible_v<dedive_target>, "freed without a destructor");

namespace {

constexpr mode_t owner_only = 0600;
// Beyond the owner, only the right to set: a reader could take the requests.
constexpr mode_t allowed_mode = 0622;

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

// Opens both ends of the FIFO just made at path, checks that it is the one this process
// made, and sets its mode by descriptor, so that the umask cannot change it.
bool open_ends(Fifo& fifo, const char* path, mode_t mode) {
  fifo.reader = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fifo.reader < 0) {
    return false;
  }
  struct stat opened {};
  if (fstat(fifo.reader, &opened) != 0) {
    return false;
  }
  if (!S_ISFIFO(opened.st_mode) || opened.st_uid != geteuid()) {
    errno = EEXIST;
    return false;
  }
  fifo.device = opened.st_dev;
  fifo.inode = opened.st_ino;
  fifo.writer = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  return fifo.writer >= 0 && fchmod(fifo.reader, mode) == 0;
}

// A FIFO of this user's that nobody reads: what a target of this user's left when it died.
bool is_stale(const char* path) {
  struct stat named {};
  if (lstat(path, &named) != 0 || !S_ISFIFO(named.st_mode) || named.st_uid != geteuid()) {
    return false;
  }
  const int probe = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (probe >= 0) {
    close(probe);  // a live target reads it; nothing was written
    return false;
  }
  return errno == ENXIO;
}

dedive_error create_fifo(Fifo& fifo, const char* event_name, mode_t mode, long& system_error) {
  if (!dedive::make_event_path(fifo.path, event_name)) {
    return DEDIVE_ERROR_NAME_TOO_LONG;
  }
  if (mkfifo(fifo.path, owner_only) == 0) {
    fifo.named = true;
    if (open_ends(fifo, fifo.path, mode)) {
      return DEDIVE_OK;
    }
    const dedive_error error = system_failure(system_error);
    if (fifo.inode == 0) {
      unlink(fifo.path);  // made a moment ago, and never opened
      fifo.named = false;
    }
    return error;
  }
  if (errno == ENAMETOOLONG) {
    return DEDIVE_ERROR_NAME_TOO_LONG;
  }
  if (errno != EEXIST) {
    return system_failure(system_error);
  }
  if (!is_stale(fifo.path)) {
    return DEDIVE_ERROR_NAME_TAKEN;
  }
  // The new FIFO is made under a name no event has, opened, and then moved over the stale
  // one in one step: the event's name is never free for another user to take, and never
  // names a FIFO that nobody reads.
  char fresh[sizeof fifo.path + 32];
  const int length =
      std::snprintf(fresh, sizeof fresh, "%sdedive-new.%ld.%s", dedive::event_folder,
                    static_cast<long>(getpid()), fifo.path + sizeof dedive::event_folder - 1);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof fresh) {
    return DEDIVE_ERROR_NAME_TOO_LONG;
  }
  if (mkfifo(fresh, owner_only) != 0) {
    return errno == ENAMETOOLONG ? DEDIVE_ERROR_NAME_TOO_LONG : system_failure(system_error);
  }
  if (!open_ends(fifo, fresh, mode) || rename(fresh, fifo.path) != 0) {
    const dedive_error error = system_failure(system_error);
    unlink(fresh);
    return error;
  }
  fifo.named = true;
  return DEDIVE_OK;
}

void remove_fifo(Fifo& fifo) {
  // Only while the name still is this FIFO: another target may have replaced it.
  struct stat named {};
  if (fifo.named && lstat(fifo.path, &named) == 0 && named.st_dev == fifo.device &&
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

long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

extern "C" {

dedive_error dedive_target_create(const char* instance_text, const dedive_target_options* options,
                                  dedive_target** target, long* system_error) {
  if (system_error != nullptr) {
    *system_error = 0;
  }
  if (target == nullptr) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;
  }
  *target = nullptr;
  const mode_t mode = options == nullptr || options->posix_mode == 0
                          ? owner_only
                          : static_cast<mode_t>(options->posix_mode) | owner_only;
  if ((mode & ~allowed_mode) != 0) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;
  }
  // No C++ runtime behind the C API: calloc, and a type that needs no destructor.
  void* memory = std::calloc(1, sizeof(dedive_target));
  if (memory == nullptr) {
    return DEDIVE_ERROR_OUT_OF_MEMORY;
  }
  auto* made = new (memory) dedive_target;
  dedive_error error = dedive::make_target_names(instance_text, made->names);
  if (error == DEDIVE_OK) {
    error = create_fifo(made->kill, made->names.kill, mode, made->system_error);
  }
  if (error == DEDIVE_OK) {
    error = create_fifo(made->interrupt, made->names.interrupt, mode, made->system_error);
  }
  if (error != DEDIVE_OK) {
    if (system_error != nullptr) {
      *system_error = made->system_error;
    }
    dedive_target_close(made);
    return error;
  }
  *target = made;
  return DEDIVE_OK;
}

dedive_error dedive_target_take(dedive_target* target, dedive_request* request) {
  if (target == nullptr || request == nullptr) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;
  }
  *request = DEDIVE_REQUEST_NONE;
  bool pending = false;
  dedive_error error = drain(target->kill, pending, target->system_error);
  if (error != DEDIVE_OK || pending) {
    *request = pending ? DEDIVE_REQUEST_KILL : DEDIVE_REQUEST_NONE;
    return error;
  }
  error = drain(target->interrupt, pending, target->system_error);
  *request = pending ? DEDIVE_REQUEST_INTERRUPT : DEDIVE_REQUEST_NONE;
  return error;
}

dedive_error dedive_target_wait(dedive_target* target, long timeout_ms, dedive_request* request) {
  const long start = now_ms();
  if (timeout_ms > LONG_MAX - start) {
    timeout_ms = -1;  // past the end of time: without end
  }
  const long deadline = timeout_ms > 0 ? start + timeout_ms : 0;
  for (;;) {
    const dedive_error error = dedive_target_take(target, request);
    if (error != DEDIVE_OK || *request != DEDIVE_REQUEST_NONE || timeout_ms == 0) {
      return error;
    }
    long left = -1;
    if (timeout_ms > 0) {
      left = deadline - now_ms();
      if (left <= 0) {
        return DEDIVE_OK;
      }
    }
    pollfd readers[2] = {{target->kill.reader, POLLIN, 0}, {target->interrupt.reader, POLLIN, 0}};
    const int ready = poll(readers, 2, left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left));
    if (ready < 0) {
      return errno == EINTR ? DEDIVE_ERROR_INTERRUPTED : system_failure(target->system_error);
    }
  }
}

dedive_waitable dedive_target_waitable(const dedive_target* target, dedive_request request) {
  if (target == nullptr) {
    return -1;
  }
  switch (request) {
    case DEDIVE_REQUEST_KILL:
      return target->kill.reader;
    case DEDIVE_REQUEST_INTERRUPT:
      return target->interrupt.reader;
    case DEDIVE_REQUEST_NONE:
      break;
  }
  return -1;
}

const char* dedive_target_event_name(const dedive_target* target, dedive_request request) {
  return target == nullptr ? nullptr : dedive::name_of(target->names, request);
}

long dedive_target_system_error(const dedive_target* target) {
  return target == nullptr ? 0 : target->system_error;
}

void dedive_target_close(dedive_target* target) {
  if (target == nullptr) {
    return;
  }
  remove_fifo(target->kill);
  remove_fifo(target->interrupt);
  std::free(target);
}

}  // extern "C"
