// A target for tests, on the shared target library: it creates the events of its instance
// text, says "ready" (or "error: " and the error's text, and ends with status 2), then
// answers one line of standard input at a time:
//
//   wait MS   waits up to MS milliseconds (-1: without end); says kill, interrupt or none
//   take      the same without waiting
//   child     starts a child that inherits whatever the library lets it inherit, and lives
//             until standard input ends; says "child"
//   close     closes the target; says "closed"
//
//   target-tool [--mode OCTAL | --sddl SDDL] [--bare | INSTANCE]
//   target-tool --child

#include <dedive/target.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#endif

namespace {

volatile sig_atomic_t stop_requested = 0;

void request_stop(int /*signal_number*/) { stop_requested = 1; }

// Ended by the test harness, it closes its target like any program should: the handler
// cuts the blocking read short (no SA_RESTART), and the loop ends.
void close_on_stop_signals() {
#ifdef _WIN32
  for (const int signal_number : {SIGINT, SIGTERM}) {
    std::signal(signal_number, request_stop);
  }
#else
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
  }
#endif
}

const char* request_text(dedive_request request) {
  switch (request) {
    case DEDIVE_REQUEST_KILL:
      return "kill";
    case DEDIVE_REQUEST_INTERRUPT:
      return "interrupt";
    case DEDIVE_REQUEST_NONE:
      break;
  }
  return "none";
}

void say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

void answer(dedive_error error, dedive_request request) {
  if (error != DEDIVE_OK) {
    std::printf("error: %s\n", dedive_error_text(error));
    std::fflush(stdout);
  } else {
    say(request_text(request));
  }
}

// A process that holds whatever it inherited until its standard input ends (on Windows,
// where a pipe from Wine's parent may not be inherited, for 20 seconds).
int be_child() {
#ifdef _WIN32
  Sleep(20000);
#else
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
#endif
  return 0;
}

bool start_child(const char* self) {
#ifdef _WIN32
  (void)self;
  wchar_t path[MAX_PATH];
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) {
    return false;
  }
  std::wstring command = L"\"" + std::wstring(path) + L"\" --child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Inheriting every inheritable handle: the library's must not be among them.
  if (CreateProcessW(path, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
#else
  // Every descriptor without FD_CLOEXEC is inherited: the library's must not be among them.
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 2 && std::strcmp(argv[1], "--child") == 0) {
    return be_child();
  }
  close_on_stop_signals();
  dedive_target_options options{};
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "--mode") == 0) {
    options.posix_mode = static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 8));
    next = 3;
  } else if (argc > 2 && std::strcmp(argv[1], "--sddl") == 0) {
    options.windows_sddl = argv[2];
    next = 3;
  }
  if (argc != next + 1) {
    std::fputs("usage: target-tool [--mode OCTAL | --sddl SDDL] [--bare | INSTANCE]\n", stderr);
    return 1;
  }
  const char* instance_text = std::strcmp(argv[next], "--bare") == 0 ? nullptr : argv[next];
  dedive_target* target = nullptr;
  const dedive_error created = dedive_target_create(instance_text, &options, &target, nullptr);
  if (created != DEDIVE_OK) {
    std::printf("error: %s\n", dedive_error_text(created));
    return 2;
  }
  say("ready");
  char line[256];
  while (stop_requested == 0 && std::fgets(line, sizeof line, stdin) != nullptr) {
    dedive_request request = DEDIVE_REQUEST_NONE;
    if (std::strncmp(line, "wait ", 5) == 0) {
      const dedive_error error =
          dedive_target_wait(target, std::strtol(line + 5, nullptr, 10), &request);
      answer(error, request);
    } else if (std::strncmp(line, "take", 4) == 0) {
      const dedive_error error = dedive_target_take(target, &request);
      answer(error, request);
    } else if (std::strncmp(line, "child", 5) == 0) {
      say(start_child(argv[0]) ? "child" : "no child");
    } else if (std::strncmp(line, "close", 5) == 0) {
      dedive_target_close(target);
      target = nullptr;
      say("closed");
    }
  }
  dedive_target_close(target);
  return 0;
}
