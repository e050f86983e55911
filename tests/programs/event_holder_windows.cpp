// Holds a named event open, as any process with a right to it can, so that the event outlives
// its target: event-holder NAME synchronize|modify opens it with SYNCHRONIZE alone or with
// EVENT_MODIFY_STATE alone, says "held" (or "error N"), then answers each line "set" by
// setting it and saying "set" or "error N", until its input ends.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t* argv[]) {
  if (argc != 3) {
    std::fputs("usage: event-holder NAME synchronize|modify\n", stderr);
    return 1;
  }
  const DWORD access = std::wcscmp(argv[2], L"modify") == 0 ? EVENT_MODIFY_STATE : SYNCHRONIZE;
  HANDLE event = OpenEventW(access, FALSE, argv[1]);
  if (event == nullptr) {
    std::printf("error %lu\n", GetLastError());
    return 2;
  }
  std::puts("held");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    if (SetEvent(event) != 0) {
      std::puts("set");
    } else {
      std::printf("error %lu\n", GetLastError());
    }
    std::fflush(stdout);
  }
  CloseHandle(event);
  return 0;
}
