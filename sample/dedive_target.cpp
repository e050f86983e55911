// A sample target process, on the target library: it creates its kill event and interrupt
// event, reports each interrupt, and ends when its kill event is set or it is asked to stop.
//
//   dedive-target [pid]

#include <dedive/target.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int /*signal_number*/) { stop_requested = 1; }

void catch_unless_ignored(int signal_number) {
#ifdef SIGPIPE
  struct sigaction current {};
  if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    return;
  }
#endif
  std::signal(signal_number, request_stop);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 2) {
    std::fputs("Usage: dedive-target [pid]\n", stderr);
    return 1;
  }
  // Asked to stop by other means, it still removes its events on the way out. A stop
  // signal that was ignored when it started (nohup, a shell's background job) stays so.
  for (const int signal_number : {SIGINT, SIGTERM}) {
    catch_unless_ignored(signal_number);
  }
#ifdef SIGPIPE
  for (const int signal_number : {SIGHUP, SIGQUIT}) {
    catch_unless_ignored(signal_number);
  }
  // A reader of its output that went away, or a file size limit, is no reason to end.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  dedive_target* target = nullptr;
  const dedive_error created =
      dedive_target_create(argc == 2 ? argv[1] : nullptr, nullptr, &target, nullptr);
  if (created != DEDIVE_OK) {
    std::fprintf(stderr, "dedive-target: %s\n", dedive_error_text(created));
    return 2;
  }
  std::printf("waiting on %s and %s\n", dedive_target_event_name(target, DEDIVE_REQUEST_KILL),
              dedive_target_event_name(target, DEDIVE_REQUEST_INTERRUPT));
  std::fflush(stdout);
  int status = 1;
  while (stop_requested == 0) {
    // A signal cuts a wait short on POSIX; the time limit notices one everywhere else.
    dedive_request request = DEDIVE_REQUEST_NONE;
    const dedive_error waited = dedive_target_wait(target, 200, &request);
    if (waited != DEDIVE_OK && waited != DEDIVE_ERROR_INTERRUPTED) {
      std::fprintf(stderr, "dedive-target: %s\n", dedive_error_text(waited));
      break;
    }
    if (request == DEDIVE_REQUEST_INTERRUPT) {
      std::puts("interrupt event set");
      std::fflush(stdout);
    } else if (request == DEDIVE_REQUEST_KILL) {
      std::puts("kill event set");
      status = 0;
      break;
    }
  }
  dedive_target_close(target);
  return status;
}
