// A target in C++ on Windows that waits in its own WaitForMultipleObjects loop: for
// dedive's requests beside a waitable timer of its own. Ctrl-C and Ctrl-Break end it as a
// kill request does: it leaves its loop and closes its target.
//
//   wait-target INSTANCE

#include <dedive/target.h>
#include <windows.h>

#include <cstdio>

namespace {

// Set by the console's control handler, which runs in a thread of its own; the loop
// waits on it beside the events, so that no stop is missed between two waits.
HANDLE stop_requested = nullptr;

BOOL WINAPI request_stop(DWORD control) {
  if (control == CTRL_C_EVENT || control == CTRL_BREAK_EVENT) {
    SetEvent(stop_requested);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int main(int argc, char* argv[]) {
  stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_requested == nullptr || SetConsoleCtrlHandler(request_stop, TRUE) == 0) {
    std::fprintf(stderr, "wait-target: no control handler\n");
    return 2;
  }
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

  // A ready event means that a request is pending: take it, and act on what take returns
  // (kill first), as on every platform.
  const HANDLE objects[4] = {dedive_target_waitable(target, DEDIVE_REQUEST_KILL),
                             dedive_target_waitable(target, DEDIVE_REQUEST_INTERRUPT), timer,
                             stop_requested};
  int status = 1;
  for (bool running = true; running;) {
    switch (WaitForMultipleObjects(4, objects, FALSE, INFINITE)) {
      case WAIT_OBJECT_0:
      case WAIT_OBJECT_0 + 1: {
        dedive_request request = DEDIVE_REQUEST_NONE;
        if (dedive_target_take(target, &request) != DEDIVE_OK) {
          running = false;
        } else if (request == DEDIVE_REQUEST_KILL) {
          std::puts("kill");
          status = 0;
          running = false;
        } else if (request == DEDIVE_REQUEST_INTERRUPT) {
          std::puts("interrupt");
        }
        break;
      }
      case WAIT_OBJECT_0 + 2:
        std::puts("timer");
        break;
      case WAIT_OBJECT_0 + 3:
        std::puts("stopped");
        running = false;
        break;
      default:
        running = false;
        break;
    }
    std::fflush(stdout);
  }
  CloseHandle(timer);
  dedive_target_close(target);
  CloseHandle(stop_requested);
  return status;
}
