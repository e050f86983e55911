#pragma once

// What the Windows files share: a failure as the GetLastError() of the call that just
// failed, and the security descriptors of a target's objects.

#include <windows.h>

#include "result.h"

namespace dedive {

// The failure of the system call made just before, with its GetLastError().
inline Result last_error_failure(dedive_error error = DEDIVE_ERROR_SYSTEM) {
  return failure(error, static_cast<long>(GetLastError()));
}

// Only this user and SYSTEM, each with every right, and then the ACEs of mark; for LocalFree.
Result make_default_descriptor(PSECURITY_DESCRIPTOR& descriptor, const char* mark);

// The caller's SDDL with the mark at the end of its DACL; for LocalFree.
bool make_marked_descriptor(const char* sddl, PSECURITY_DESCRIPTOR& descriptor);

}  // namespace dedive
