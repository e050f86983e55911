// A target for tests, on the shared target library (target-tool-faults: on the static one,
// with a fault plan): it creates the events of its instance text, says "ready" (or "error: "
// and the error's text, then "leaked N descriptors" if it did, and ends with status 2 once
// its input ends), then answers one line of standard input at a time:
//
//   wait MS    waits up to MS milliseconds (-1: without end); says kill, interrupt or none
//   take       the same without waiting
//   pending    looks at the waitables as an event loop would, taking nothing; says which
//              are ready ("kill interrupt", "kill", "interrupt" or "none")
//   waits N MS N waits of MS milliseconds, each started at another point of a millisecond;
//              says "early K", the number of them that ended before their time
//   child      starts a child that inherits whatever the library lets it inherit and lives
//              for a minute; says "child PID"
//   fork       forks a child that tries to take, closes its copy of the target at once, and
//              lives for a minute; says "child PID" and what the take gave
//   fork newpid  the same in a PID namespace of its own (Linux, as root), where the child
//              is PID 1, as its parent is when it is a container's first process; says
//              "child PID pid 1" and what the take gave
//   close      closes the target; says "closed"
//
//   target-tool [--go] [--global] [--mode OCTAL | --sddl SDDL] [--bare | INSTANCE]
//   target-tool --child
//   target-tool --creates N INSTANCE
//
// With --creates it creates and closes N targets one after another, of the instance texts
// "0." INSTANCE to "N-1." INSTANCE, and says "created N", or the first error and its text.
//
// With --go it creates the target only once it has read a line, so that a test can let
// several go at once.

#include <dedive/target.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#ifdef DEDIVE_FAULT_PLAN
#include "doubles/faults/fault_plan.h"
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <poll.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

volatile sig_atomic_t stop_requested = 0;

// Makes a call of the library's. In target-tool-faults the fault plan counts the system calls
// made during it, and no others.
template <class Call>
auto library(Call call) {
#ifdef DEDIVE_FAULT_PLAN
  const fault_plan::Armed armed;
#endif
  return call();
}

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
  // A test that stopped reading is no reason to end without closing.
  signal(SIGPIPE, SIG_IGN);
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

std::string error_line(dedive_error error, long system_error) {
  std::string line = std::string("error: ") + dedive_error_text(error);
  if (error == DEDIVE_ERROR_SYSTEM) {
    line += " (system error " + std::to_string(system_error) + ")";
  }
  return line;
}

std::string answer_text(const dedive_target* target, dedive_error error, dedive_request request) {
  return error == DEDIVE_OK ? request_text(request)
                            : error_line(error, dedive_target_system_error(target));
}

// What this process holds open: descriptors, or handles on Windows.
long open_count() {
#ifdef _WIN32
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<long>(count);
#else
  long count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) {
      ++count;
    }
    closedir(folder);
  }
  return count;
#endif
}

// Lives for a minute (on Windows 20 seconds: Wine's process for it holds the test's output
// open until it ends), holding whatever it inherited or kept: long enough for any test, and
// it ends by itself after one that was killed.
int be_child() {
#ifdef _WIN32
  Sleep(20000);
#else
  sleep(60);
#endif
  return 0;
}

// Waits of timeout_ms, each started at another point within a millisecond; the number
// that returned before their time.
int early_waits(dedive_target* target, int count, long timeout_ms) {
  using Clock = std::chrono::steady_clock;
  int early = 0;
  for (int i = 0; i < count; ++i) {
    const auto offset = std::chrono::microseconds(1000 * i / count);
    while (std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()) %
               std::chrono::milliseconds(1) !=
           offset) {
    }
    dedive_request request = DEDIVE_REQUEST_NONE;
    const auto start = Clock::now();
    const dedive_error error =
        library([&] { return dedive_target_wait(target, timeout_ms, &request); });
    if (error == DEDIVE_OK && request == DEDIVE_REQUEST_NONE &&
        Clock::now() - start < std::chrono::milliseconds(timeout_ms)) {
      ++early;
    }
  }
  return early;
}

bool is_ready(dedive_waitable waitable) {
#ifdef _WIN32
  return WaitForSingleObject(waitable, 0) == WAIT_OBJECT_0;
#else
  pollfd ready{waitable, POLLIN, 0};
  return poll(&ready, 1, 0) == 1;
#endif
}

std::string ready_waitables(const dedive_target* target) {
  std::string ready;
  for (const auto& [request, name] :
       {std::pair{DEDIVE_REQUEST_KILL, "kill"}, std::pair{DEDIVE_REQUEST_INTERRUPT, "interrupt"}}) {
    if (is_ready(dedive_target_waitable(target, request))) {
      ready += ready.empty() ? name : std::string(" ") + name;
    }
  }
  return ready.empty() ? "none" : ready;
}

// Returns the child's pid, or 0.
long start_child(const char* self) {
#ifdef _WIN32
  (void)self;
  wchar_t path[MAX_PATH];
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) {
    return 0;
  }
  std::wstring command = L"\"" + std::wstring(path) + L"\" --child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Inheriting every inheritable handle: the library's must not be among them.
  if (CreateProcessW(path, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    return 0;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<long>(process.dwProcessId);
#else
  // Every descriptor without FD_CLOEXEC is inherited: the library's must not be among them.
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0 ? pid : 0;
#endif
}

// A child made by fork, as a pre-forking server makes them: it tries to take, closes its
// copy of the target at once, and lives on. Says "child PID" and what the take gave.
std::string fork_child(dedive_target* target, bool new_pid_namespace) {
#ifdef _WIN32
  (void)target;
  (void)new_pid_namespace;
  return "no fork";
#else
#ifdef __linux__
  if (new_pid_namespace && unshare(CLONE_NEWPID) != 0) {
    return "no PID namespace";
  }
#else
  if (new_pid_namespace) {
    return "no PID namespace";
  }
#endif
  int ready[2];
  if (pipe(ready) != 0) {
    return "no pipe";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    dedive_request request = DEDIVE_REQUEST_NONE;
    const dedive_error error = library([&] { return dedive_target_take(target, &request); });
    // In a namespace of its own the child says the pid it has there.
    const std::string took = (new_pid_namespace ? "pid " + std::to_string(getpid()) + " " : "") +
                             answer_text(target, error, request);
    library([&] { dedive_target_close(target); });
    const ssize_t sent = write(ready[1], took.data(), took.size());
    (void)sent;
    close(ready[1]);
    _exit(be_child());
  }
  close(ready[1]);
  char took[256] = "";
  const ssize_t got = pid > 0 ? read(ready[0], took, sizeof took - 1) : -1;
  close(ready[0]);
  if (got <= 0) {
    return "no child";
  }
  return "child " + std::to_string(pid) + " " + took;
#endif
}

int create_one_after_another(long count, const std::string& instance_text) {
  for (long i = 0; i < count; ++i) {
    const std::string text = std::to_string(i) + "." + instance_text;
    dedive_target* target = nullptr;
    long system_error = 0;
    const dedive_error error = dedive_target_create(text.c_str(), nullptr, &target, &system_error);
    dedive_target_close(target);
    if (error != DEDIVE_OK) {
      say((error_line(error, system_error) + " (at " + std::to_string(i) + ")").c_str());
      return 2;
    }
  }
  say(("created " + std::to_string(count)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 2 && std::strcmp(argv[1], "--child") == 0) {
    return be_child();
  }
  if (argc == 4 && std::strcmp(argv[1], "--creates") == 0) {
    return create_one_after_another(std::strtol(argv[2], nullptr, 10), argv[3]);
  }
  close_on_stop_signals();
  dedive_target_options options{};
  int next = 1;
  const bool go = argc > 1 && std::strcmp(argv[1], "--go") == 0;
  if (go) {
    next = 2;
  }
  char line[256];
  dedive_scope scope = DEDIVE_SCOPE_SESSION;
  if (argc > next + 1 && std::strcmp(argv[next], "--global") == 0) {
    scope = DEDIVE_SCOPE_GLOBAL;
    ++next;
  }
  if (argc > next + 1 && std::strcmp(argv[next], "--mode") == 0) {
    options.posix_mode = static_cast<unsigned int>(std::strtoul(argv[next + 1], nullptr, 8));
    next += 2;
  } else if (argc > next + 1 && std::strcmp(argv[next], "--sddl") == 0) {
    options.windows_sddl = argv[next + 1];
    next += 2;
  }
  if (argc != next + 1) {
    std::fputs(
        "usage: target-tool [--go] [--global] [--mode OCTAL | --sddl SDDL] [--bare | INSTANCE]\n",
        stderr);
    return 1;
  }
  if (go && std::fgets(line, sizeof line, stdin) == nullptr) {
    return 1;
  }
  const char* instance_text = std::strcmp(argv[next], "--bare") == 0 ? nullptr : argv[next];
  dedive_target* target = nullptr;
  long system_error = 0;
  const long held = open_count();
  const dedive_error created = library([&] {
    return dedive_target_create_in(instance_text, scope, &options, &target, &system_error);
  });
  if (created != DEDIVE_OK) {
    say(error_line(created, system_error).c_str());
    if (const long leaked = open_count() - held) {
      std::printf("leaked %ld descriptors\n", leaked);
    }
    std::fflush(stdout);
    // It lives on until its input ends, so that a test can see that no event outlived the
    // failure in a handle or descriptor left open.
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    return 2;
  }
  say("ready");
  while (stop_requested == 0 && std::fgets(line, sizeof line, stdin) != nullptr) {
    dedive_request request = DEDIVE_REQUEST_NONE;
    if (std::strncmp(line, "wait ", 5) == 0) {
      const dedive_error error = library(
          [&] { return dedive_target_wait(target, std::strtol(line + 5, nullptr, 10), &request); });
      say(answer_text(target, error, request).c_str());
    } else if (std::strncmp(line, "waits ", 6) == 0) {
      char* rest = nullptr;
      const long count = std::strtol(line + 6, &rest, 10);
      const int early =
          early_waits(target, static_cast<int>(count), std::strtol(rest, nullptr, 10));
      say(("early " + std::to_string(early)).c_str());
    } else if (std::strncmp(line, "take", 4) == 0) {
      const dedive_error error = library([&] { return dedive_target_take(target, &request); });
      say(answer_text(target, error, request).c_str());
    } else if (std::strncmp(line, "pending", 7) == 0) {
      say(ready_waitables(target).c_str());
    } else if (std::strncmp(line, "child", 5) == 0) {
      const long child = start_child(argv[0]);
      say(child != 0 ? ("child " + std::to_string(child)).c_str() : "no child");
    } else if (std::strncmp(line, "fork", 4) == 0) {
      say(fork_child(target, std::strncmp(line, "fork newpid", 11) == 0).c_str());
    } else if (std::strncmp(line, "close", 5) == 0) {
      library([&] { dedive_target_close(target); });
      target = nullptr;
      say("closed");
    }
  }
  library([&] { dedive_target_close(target); });
  return 0;
}
