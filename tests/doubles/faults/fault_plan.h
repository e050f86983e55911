#pragma once

// What a test asks of the system calls wrapped in target-tool-faults, from its environment:
//
//   DEDIVE_TEST_FAULT=CALL:N:ERROR   the Nth call of CALL fails with ERROR (errno, or
//                                    GetLastError() on Windows)
//   DEDIVE_TEST_DELAY=CALL:US        each call of CALL returns US microseconds late (under a
//                                    second)
namespace fault_plan {

// While one exists, the calls are the library's and count; the static runtimes' own calls
// of the same functions (a thread that the system starts, say) do not.
class Armed {
 public:
  Armed();
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// True when this call of the named function is to fail, with *error to report.
bool fails(const char* call, int& error);

// Waits as long as the test asked calls of this function to be late.
void delay(const char* call);

}  // namespace fault_plan
