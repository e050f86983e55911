#pragma once

// What the POSIX files share: a failure as the errno of the call that just failed, and a
// name that this process made and removes again only while it is still its own.

#include <sys/types.h>

#include "event_path.h"
#include "result.h"

namespace dedive {

// The failure of the system call made just before, with its errno.
Result errno_failure(dedive_error error = DEDIVE_ERROR_SYSTEM);

// Whether an open of a name failed because someone else holds it: a live FIFO of another
// user's, a file of another user's, a symbolic link, a directory, a socket.
bool is_held(int open_error);

struct OwnedName {
  EventPath path{};
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool named = false;  // the path names this object, as far as this process knows
};

// Whether the path still names the object of fd (known by device and inode).
bool still_named(const OwnedName& made);

// Removes the name while it still is this process's object (another may stand there now),
// when creator.
void remove_name(OwnedName& made, bool creator);

// Closes the descriptor.
void close_name(OwnedName& made);

// Both, the name first.
void remove_and_close(OwnedName& made, bool creator);

}  // namespace dedive
