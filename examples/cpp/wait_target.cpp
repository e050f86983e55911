// A target in C++ on Windows that waits in its own WaitForMultipleObjects loop: for
// dedive's requests beside a waitable timer of its own.
//
//   wait-target INSTANCE

#include <dedive/target.h>
#include <windows.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  dedive_target* target = nullptr;
  const dedive_error error =
      dedive_target_create(argc > 1 ? argv[1] : nullptr, nullptr, &target, nullptr);
  if (error != DEDIVE_OK) {
    std::fprintf(stderr, "wait-target: %s\n", dedive_error_text(error));
    return 2;
  }
  // Due at once, and once, and reset by the wait that sees it: the loop's other business.
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  LARGE_INTEGER due{};
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
  std::printf("ready: %s\n", dedive_target_event_name(target, DEDIVE_REQUEST_KILL));
  std::fflush(stdout);

  // Kill first: a wait reports the lowest index of the objects that are signalled. The
  // events are auto-reset, so the wait that returns for one has taken that request.
  const HANDLE objects[3] = {dedive_target_waitable(target, DEDIVE_REQUEST_KILL),
                             dedive_target_waitable(target, DEDIVE_REQUEST_INTERRUPT), timer};
  int status = 1;
  for (bool running = true; running;) {
    switch (WaitForMultipleObjects(3, objects, FALSE, INFINITE)) {
      case WAIT_OBJECT_0:
        std::puts("kill");
        status = 0;
        running = false;
        break;
      case WAIT_OBJECT_0 + 1:
        std::puts("interrupt");
        break;
      case WAIT_OBJECT_0 + 2:
        std::puts("timer");
        break;
      default:
        running = false;
        break;
    }
    std::fflush(stdout);
  }
  CloseHandle(timer);
  dedive_target_close(target);
  return status;
}
