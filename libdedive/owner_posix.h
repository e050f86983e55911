#pragma once

// The user whom a sender expects its target to run as, on POSIX: a uid, which the owner of a
// FIFO in the events' folder proves, since no one but root can give a file away.

#include <sys/types.h>

namespace dedive {

struct Owner {
  uid_t uid = 0;
};

}  // namespace dedive
