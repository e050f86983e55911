// A target's events on POSIX: each is a FIFO (see event_path.h) that the target holds open
// for reading and writing in one descriptor, so that it never reads end-of-file and poll
// never spins when a sender closes. A set event has bytes pending; taking it drains them all.
//
// A sender's open succeeds only while someone reads the FIFO, and only the target's own
// user may read it. The holder of the instance text's claim (claim_posix.cpp) replaces a
// FIFO that no one reads without ever opening it for reading, and without the name ever
// being free for another user to take: a sender meanwhile finds no target, never a FIFO
// that swallows its request.

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "allocation.h"
#include "event_names.h"
#include "owned_name_posix.h"
#include "platform.h"

namespace dedive {

struct Event : OwnedName {};

}  // namespace dedive

namespace {

using dedive::Result;

constexpr mode_t owner_only = 0600;
// Beyond the owner, only the right to set: a reader could take the requests.
constexpr mode_t allowed_mode = 0622;

constexpr int open_flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int most_tries = 8;

// Whether what stands under the event's name, holding the claim, is a FIFO of this user's
// that no one reads: what a dead target left, which may be replaced (stale set). Gone
// meanwhile: OK with stale unset. Anything else is taken.
Result find_stale(const char* path, bool& stale) {
  stale = false;
  struct stat named {};
  if (lstat(path, &named) != 0) {
    const int error = errno;
    return error == ENOENT ? Result{} : dedive::failure(DEDIVE_ERROR_SYSTEM, error);
  }
  if (!S_ISFIFO(named.st_mode) || named.st_uid != geteuid()) {
    return dedive::failure(DEDIVE_ERROR_NAME_TAKEN);
  }
  // A probe for a reader: it writes nothing, and reads nothing of what a sender wrote.
  const int probe = open(path, O_WRONLY | open_flags);
  if (probe >= 0) {
    close(probe);
    return dedive::failure(DEDIVE_ERROR_NAME_TAKEN);  // someone reads it
  }
  const int error = errno;
  if (error == ENOENT) {
    return {};
  }
  if (error != ENXIO) {
    return dedive::is_held(error) ? dedive::failure(DEDIVE_ERROR_NAME_TAKEN)
                                  : dedive::failure(DEDIVE_ERROR_SYSTEM, error);
  }
  stale = true;
  return {};
}

// Gives the FIFO just made at path its mode, and knows it from then on by its inode, so that
// it is removed again only while the name is still its own.
Result mode_made_fifo(const char* path, mode_t mode, dedive::Event& fifo) {
  struct stat made {};
  if (lstat(path, &made) != 0) {
    return dedive::errno_failure();
  }
  if (!S_ISFIFO(made.st_mode) || made.st_uid != geteuid()) {
    return dedive::failure(DEDIVE_ERROR_NAME_TAKEN);  // not what was made a moment ago
  }
  fifo.device = made.st_dev;
  fifo.inode = made.st_ino;
  if (chmod(path, mode) != 0) {
    return dedive::errno_failure();
  }
  return {};
}

// A name beside the events that no one else can foresee: "event." and 13 random letters or
// digits (65 bits), then what follows the base event name ("_" and the instance text), so
// that it fits wherever the interrupt event's name fits, never is an event's (those begin
// with "VQ_"), and says whose it was. False if no randomness could be had.
bool make_private_path(dedive::EventPath& path, const char* event_name) {
  const char* rest = event_name;
  constexpr std::int32_t requests[] = {DEDIVE_REQUEST_KILL, DEDIVE_REQUEST_INTERRUPT};
  for (const std::int32_t request : requests) {
    const char* base = dedive::base_event_name(request);
    const std::size_t length = std::strlen(base);
    if (std::strncmp(event_name, base, length) == 0) {
      rest = event_name + length;
    }
  }
  unsigned char random[13];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    return false;
  }
  char name[sizeof random + 1];
  constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz234567";
  for (std::size_t i = 0; i < sizeof random; ++i) {
    name[i] = letters[random[i] % 32];
  }
  name[sizeof random] = '\0';
  const int written = std::snprintf(path, sizeof path, "%s%s%s%s", dedive::event_folder,
                                    dedive::event_file_prefix, name, rest);
  return written > 0 && static_cast<std::size_t>(written) < sizeof path;
}

// Replaces the stale FIFO under the event's name, holding the claim, without the name ever
// being free: a FIFO made under a private name, given its mode, then renamed over the stale
// one. A FIFO of this user's in a sticky folder can be renamed over by this user alone.
Result replace_stale(dedive::Event& fifo, mode_t mode) {
  const char* event_name =
      fifo.path + (sizeof dedive::event_folder - 1) + (sizeof dedive::event_file_prefix - 1);
  dedive::EventPath made{};
  for (int tries = 0;; ++tries) {
    if (!make_private_path(made, event_name)) {
      return dedive::errno_failure();
    }
    if (mkfifo(made, owner_only) == 0) {
      break;
    }
    if (errno != EEXIST || tries == most_tries) {
      return dedive::errno_failure();
    }
  }
  Result result = mode_made_fifo(made, mode, fifo);
  if (result.ok() && rename(made, fifo.path) != 0) {
    result = dedive::errno_failure();
  }
  if (!result.ok()) {
    unlink(made);
    return result;
  }
  fifo.named = true;
  return {};
}

// Makes the FIFO under the event's name with its mode, replacing a dead target's.
Result make_fifo(dedive::Event& fifo, mode_t mode) {
  for (int tries = 0;; ++tries) {
    if (mkfifo(fifo.path, owner_only) == 0) {
      // The name is this user's in a sticky folder: no one else can put a link in its place,
      // and this process removes it again if it fails before it knows the FIFO by its inode.
      const Result result = mode_made_fifo(fifo.path, mode, fifo);
      fifo.named = fifo.inode != 0;
      if (result.error == DEDIVE_ERROR_SYSTEM && !fifo.named) {
        unlink(fifo.path);
      }
      return result;
    }
    if (errno != EEXIST) {
      return dedive::errno_failure();
    }
    if (tries == most_tries) {
      return dedive::failure(DEDIVE_ERROR_NAME_TAKEN);
    }
    bool stale = false;
    const Result found = find_stale(fifo.path, stale);
    if (!found.ok() || stale) {
      return found.ok() ? replace_stale(fifo, mode) : found;
    }
  }
}

}  // namespace

namespace dedive {

const dedive_waitable no_waitable = -1;
const std::int64_t longest_wait_ms = INT_MAX;
const char* const global_prefix = "";  // one namespace for every process

Result check_event_name(const char* event_name) {
  // dedive opens the FIFO by its path, whose file name has at most NAME_MAX bytes.
  EventPath path;
  return make_event_path(path, event_name) ? Result{} : failure(DEDIVE_ERROR_NAME_TOO_LONG);
}

long current_process() { return static_cast<long>(getpid()); }

Moment monotonic_now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return {static_cast<std::int64_t>(time.tv_sec), time.tv_nsec};
}

// With the mode asked for whatever the umask, and not yet open: a sender finds no reader.
Result create_event(const char* event_name, const dedive_target_options* options, Event*& event) {
  const mode_t mode = options == nullptr || options->posix_mode == 0
                          ? owner_only
                          : static_cast<mode_t>(options->posix_mode) | owner_only;
  if ((mode & ~allowed_mode) != 0) {
    return failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  event = allocate<Event>();
  if (event == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  if (!make_event_path(event->path, event_name)) {
    return failure(DEDIVE_ERROR_NAME_TOO_LONG);
  }
  return make_fifo(*event, mode);
}

// Until this open, a sender finds no reader, and so no target.
Result publish_event(Event& event) {
  event.fd = open(event.path, O_RDWR | open_flags);
  if (event.fd < 0) {
    return errno_failure();
  }
  struct stat opened {};
  if (fstat(event.fd, &opened) != 0) {
    return errno_failure();
  }
  if (opened.st_dev != event.device || opened.st_ino != event.inode) {
    return failure(DEDIVE_ERROR_NAME_TAKEN);  // not what was made a moment ago
  }
  return {};
}

Result take_event(const Event& event, bool& was_set) {
  char bytes[512];
  for (;;) {
    const ssize_t got = read(event.fd, bytes, sizeof bytes);
    if (got > 0) {
      was_set = true;
      continue;
    }
    const int error = got < 0 ? errno : 0;
    if (error == EINTR) {
      continue;
    }
    return error == 0 || error == EAGAIN ? Result{} : failure(DEDIVE_ERROR_SYSTEM, error);
  }
}

Result wait_for_either(const Event& kill, const Event& interrupt, std::int64_t timeout_ms) {
  pollfd readers[2] = {{kill.fd, POLLIN, 0}, {interrupt.fd, POLLIN, 0}};
  if (poll(readers, 2, static_cast<int>(timeout_ms)) >= 0) {
    return {};
  }
  const int error = errno;
  return error == EINTR ? failure(DEDIVE_ERROR_INTERRUPTED) : failure(DEDIVE_ERROR_SYSTEM, error);
}

dedive_waitable waitable_of(const Event& event) { return event.fd; }

void remove_event_name(Event* event, bool creator) {
  if (event != nullptr) {
    remove_name(*event, creator);
  }
}

void close_event(Event* event) {
  if (event != nullptr) {
    close_name(*event);
    release(event);
  }
}

}  // namespace dedive
