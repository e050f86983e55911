/*
 * Cleans up a path and descriptor held in an OwnedName, whose fields record what is already done,
 * so a repeated call does nothing.
 */
#include "owned_name_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dedive {

Result errno_failure(dedive_error error) { return failure(error, errno); }

bool is_held(int open_error) {
  return open_error == EACCES || open_error == EPERM || open_error == ELOOP ||
         open_error == EISDIR || open_error == ENXIO || open_error == EOPNOTSUPP;
}

bool still_named(const OwnedName& made) {
  struct stat named {};
  // lstat does not follow a symbolic link, so one put here never matches.
  return lstat(made.path, &named) == 0 && named.st_dev == made.device && named.st_ino == made.inode;
}

void remove_name(OwnedName& made, bool creator) {
  if (creator && made.named && still_named(made)) {
    unlink(made.path);
  }
  made.named = false;
}

void close_name(OwnedName& made) {
  if (made.fd >= 0) {
    close(made.fd);
    made.fd = -1;
  }
}

void remove_and_close(OwnedName& made, bool creator) {
  // While fd is open its inode number cannot be reused, so the comparison stays sound.
  remove_name(made, creator);
  close_name(made);
}

}  // namespace dedive
