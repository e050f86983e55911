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
// With first, those ACEs before them (a deny comes first to count).
Result make_default_descriptor(PSECURITY_DESCRIPTOR& descriptor, const char* mark,
                               const char* first = "");

// The caller's SDDL with first at the start of its DACL and the mark at its end, and this
// user as owner unless it names one; for LocalFree.
bool make_marked_descriptor(const char* sddl, PSECURITY_DESCRIPTOR& descriptor,
                            const char* first = "");

}  // namespace dedive
