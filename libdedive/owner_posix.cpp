// Naming an owner on POSIX: a user name, as the user database has it, or a decimal uid,
// which need not have an entry there (a container's users often have none).

#include "owner_posix.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "allocation.h"
#include "platform.h"

namespace {

using dedive::failure;
using dedive::Result;

// The uid of a text made of decimal digits alone, within uid_t's range; false for any other.
bool decimal_uid(const char* name, uid_t& uid) {
  unsigned long long value = 0;
  if (*name == '\0') {
    return false;
  }
  for (const char* digit = name; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned long long>(*digit - '0');
    // (uid_t)-1 is no user: chown and setreuid read it as "unchanged".
    if (value >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) {
      return false;
    }
  }
  uid = static_cast<uid_t>(value);
  return true;
}

// The uid of the user database's entry of that name: OK with found set or not, or a failure.
Result look_up(const char* name, uid_t& uid, bool& found) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
  for (;;) {
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr) {
      return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
    }
    passwd entry{};
    passwd* got = nullptr;
    const int error = getpwnam_r(name, &entry, buffer, size, &got);
    found = error == 0 && got != nullptr;
    if (found) {
      uid = entry.pw_uid;
    }
    std::free(buffer);
    if (error == ERANGE && size < (std::size_t{1} << 20)) {
      size *= 2;
      continue;
    }
    // No entry is reported as 0 with no result, or by some systems as ENOENT, ESRCH, EBADF
    // or EPERM: each means the same here.
    return {};
  }
}

}  // namespace

namespace dedive {

Result resolve_owner(const char* name, Owner*& owner) {
  owner = nullptr;
  if (name == nullptr) {
    return {};
  }
  uid_t uid = 0;
  bool found = false;
  const Result looked = look_up(name, uid, found);
  if (!looked.ok()) {
    return looked;
  }
  if (!found && !decimal_uid(name, uid)) {
    return failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  owner = allocate<Owner>();
  if (owner == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  owner->uid = uid;
  return {};
}

void release_owner(Owner* owner) { release(owner); }

}  // namespace dedive
