#pragma once

// What a step of the library gives back: its error, and the system's error code with it
// when a system call failed, taken where that call was made.

#include "dedive/common.h"

namespace dedive {

struct Result {
  dedive_error error = DEDIVE_OK;
  long system_error = 0;

  bool ok() const { return error == DEDIVE_OK; }
};

inline Result failure(dedive_error error, long system_error = 0) { return {error, system_error}; }

}  // namespace dedive
