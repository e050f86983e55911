// A target's claim on its instance text on POSIX: a lock file beside the events, of this
// user's and mode 0600, which a live target holds locked for its whole life. No one who was
// only granted the right to set can open it, and the system lets the lock go with the
// target's last descriptor, however the target ends. Its holder alone replaces a FIFO that
// no one reads (events_posix.cpp).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "allocation.h"
#include "owned_name_posix.h"
#include "platform.h"

namespace dedive {

struct Claim : OwnedName {};

}  // namespace dedive

namespace {

using dedive::Result;

constexpr mode_t owner_only = 0600;
constexpr int most_tries = 8;

// Gives the owner back the right to open a lock file of this user's that a target left under
// a umask that took it away, as the target's own create did. False for anything else.
bool made_unreadable(const char* path) {
  struct stat named {};
  const bool own_file = lstat(path, &named) == 0 && S_ISREG(named.st_mode) &&
                        named.st_uid == geteuid() && (named.st_mode & 0400) == 0;
  // The name is this user's in a sticky folder: no one else can put a link in its place.
  return own_file && chmod(path, owner_only) == 0;
}

// Opens the lock file, making it if it is not there, and locks it; NAME_TAKEN when a live
// target, a creator at work, or anything else holds it. Tried again when it was removed.
Result lock(dedive::Claim& claim, bool& removed) {
  claim.fd = open(claim.path, O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, owner_only);
  if (claim.fd < 0) {
    const int error = errno;
    if (error == EACCES && made_unreadable(claim.path)) {
      removed = true;
      return {};
    }
    return dedive::is_held(error) ? dedive::failure(DEDIVE_ERROR_NAME_TAKEN)
                                  : dedive::failure(DEDIVE_ERROR_SYSTEM, error);
  }
  struct stat opened {};
  if (fstat(claim.fd, &opened) != 0) {
    return dedive::errno_failure();
  }
  if (!S_ISREG(opened.st_mode) || opened.st_uid != geteuid()) {
    return dedive::failure(DEDIVE_ERROR_NAME_TAKEN);
  }
  if (flock(claim.fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return error == EWOULDBLOCK ? dedive::failure(DEDIVE_ERROR_NAME_TAKEN)
                                : dedive::failure(DEDIVE_ERROR_SYSTEM, error);
  }
  claim.device = opened.st_dev;
  claim.inode = opened.st_ino;
  // A target that was closing may have removed the file since this open.
  if (!dedive::still_named(claim)) {
    removed = true;
    return {};
  }
  claim.named = true;
  // The umask applied to the create; the owner must be able to open it again.
  if ((opened.st_mode & 07777) != owner_only && fchmod(claim.fd, owner_only) != 0) {
    return dedive::errno_failure();
  }
  return {};
}

}  // namespace

namespace dedive {

Result claim_instance(const char* kill_event_name, Claim*& claim) {
  claim = allocate<Claim>();
  if (claim == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  if (!make_lock_path(claim->path, kill_event_name)) {
    return failure(DEDIVE_ERROR_NAME_TOO_LONG);
  }
  for (int tries = 0; tries < most_tries; ++tries) {
    bool removed = false;
    const Result result = lock(*claim, removed);
    if (!result.ok() || !removed) {
      return result;
    }
    remove_and_close(*claim, false);
  }
  return failure(DEDIVE_ERROR_NAME_TAKEN);  // others keep making and removing it
}

void remove_claim_name(Claim* claim, bool creator) {
  if (claim != nullptr) {
    remove_name(*claim, creator);
  }
}

void release_claim(Claim* claim, bool creator) {
  if (claim != nullptr) {
    remove_and_close(*claim, creator);
    release(claim);
  }
}

}  // namespace dedive
