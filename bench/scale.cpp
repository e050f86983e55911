// Measures whether becoming a target, and sending to one, costs more when the events' folder
// is full: the median time of dedive_target_create, of dedive_target_close, of dedive_send
// to one target among the others, and of starting `dedive 9` for it, in microseconds, over
// RUNS each, with 0, 1,000 and 10,000 targets already present (held by helper processes)
// and with 100,000 unrelated files in the folder.
//
//   dedive_scale RUNS DEDIVE
//
// Prints one line per setting: what is present, then the four medians. The unrelated files
// are named "dedive-scale-junk.PID.N" and removed at the end; helpers end with it, however
// it ends, since each waits for the end of a pipe that only it holds.

#include <dedive/sender.h>
#include <dedive/target.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "median.h"

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

#if defined(__linux__)
const std::string folder = "/dev/shm/";
#else
const std::string folder = "/tmp/";
#endif

// The benchmark's own pid, which its helpers' instance texts carry too.
const pid_t benchmark = getpid();

std::string text_of(int holder, long i) {
  return "scale-" + std::to_string(benchmark) + "-" + std::to_string(holder) + "-" +
         std::to_string(i);
}

// The benchmark's ends of the helpers' pipes, and the helpers.
std::vector<int> stops;
std::vector<pid_t> helpers;

// A helper process that holds count targets, says so on its pipe, and ends once the
// benchmark's end of the other pipe closes.
bool start_holder(int holder, long count) {
  int ready[2];
  int stop[2];
  if (pipe(ready) != 0 || pipe(stop) != 0) {
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(stop[1]);
    for (const int fd : stops) {
      close(fd);
    }
    std::vector<dedive_target*> targets;
    for (long i = 0; i < count; ++i) {
      dedive_target* target = nullptr;
      if (dedive_target_create(text_of(holder, i).c_str(), nullptr, &target, nullptr) !=
          DEDIVE_OK) {
        _exit(1);
      }
      targets.push_back(target);
    }
    const char byte = 'r';
    if (write(ready[1], &byte, 1) != 1) {
      _exit(1);
    }
    char end = 0;
    while (read(stop[0], &end, 1) > 0) {
    }
    for (dedive_target* target : targets) {
      dedive_target_close(target);
    }
    _exit(0);
  }
  close(ready[1]);
  close(stop[0]);
  fcntl(stop[1], F_SETFD, FD_CLOEXEC);  // not for the dedive processes started
  stops.push_back(stop[1]);
  helpers.push_back(pid);
  char byte = 0;
  const bool started = pid > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  return started;
}

void end_holders() {
  for (const int fd : stops) {
    close(fd);
  }
  for (const pid_t pid : helpers) {
    waitpid(pid, nullptr, 0);
  }
}

struct Figures {
  double create;
  double close;
  double send;
  double command;
};

Figures measure(long runs, const std::string& instance_text, const char* dedive) {
  std::vector<double> creates;
  std::vector<double> closes;
  std::vector<double> sends;
  std::vector<double> commands;
  const std::string own = "scale-own-" + std::to_string(getpid());
  for (long i = 0; i < runs; ++i) {
    dedive_target* target = nullptr;
    auto start = Clock::now();
    const dedive_error created = dedive_target_create(own.c_str(), nullptr, &target, nullptr);
    creates.push_back(us_since(start));
    start = Clock::now();
    dedive_target_close(target);
    closes.push_back(us_since(start));
    start = Clock::now();
    const dedive_error sent = dedive_send(DEDIVE_REQUEST_INTERRUPT, instance_text.c_str(), nullptr);
    sends.push_back(us_since(start));
    if (created != DEDIVE_OK || sent != DEDIVE_OK) {
      std::fprintf(stderr, "dedive_scale: %s\n",
                   dedive_error_text(created != DEDIVE_OK ? created : sent));
      std::exit(1);
    }
    char* argv[] = {const_cast<char*>(dedive), const_cast<char*>("8"),
                    const_cast<char*>(instance_text.c_str()), nullptr};
    start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, dedive, nullptr, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || status != 0) {
      std::fprintf(stderr, "dedive_scale: %s 8 %s failed\n", dedive, instance_text.c_str());
      std::exit(1);
    }
    commands.push_back(us_since(start));
  }
  return {median(creates), median(closes), median(sends), median(commands)};
}

}  // namespace

int main(int argc, char* argv[]) {
  const long runs = argc == 3 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (runs < 1 || runs > 100000) {
    std::fputs("usage: dedive_scale RUNS DEDIVE (RUNS 1 to 100000)\n", stderr);
    return 1;
  }
  const char* dedive = argv[2];
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  // Each target holds three descriptors; a helper keeps room for a few of its own.
  const long per_holder =
      static_cast<long>(files.rlim_cur > 3100 ? 1000 : (files.rlim_cur - 100) / 3);

  std::printf("%-40s %9s %9s %9s %9s\n", "already present", "create", "close", "send", "dedive 8");
  long present = 0;
  int holders = 0;
  for (const long wanted : {0L, 1000L, 10000L}) {
    while (present < wanted) {
      const long count = std::min(per_holder, wanted - present);
      if (!start_holder(holders, count)) {
        std::fputs("dedive_scale: a helper could not hold its targets\n", stderr);
        return 1;
      }
      ++holders;
      present += count;
    }
    // A request to one target among the others: the first helper's first, or a target of
    // this process's own when there are none.
    dedive_target* alone = nullptr;
    if (present == 0 &&
        dedive_target_create(text_of(0, 0).c_str(), nullptr, &alone, nullptr) != DEDIVE_OK) {
      return 1;
    }
    const Figures figures = measure(runs, text_of(0, 0), dedive);
    dedive_target_close(alone);
    std::printf("%-40s %9.1f %9.1f %9.1f %9.1f\n", (std::to_string(present) + " targets").c_str(),
                figures.create, figures.close, figures.send, figures.command);
  }
  // 100,000 files that have nothing to do with dedive, beside the 10,000 targets.
  const std::string junk = folder + "dedive-scale-junk." + std::to_string(getpid()) + ".";
  constexpr long unrelated = 100000;
  long made = 0;
  for (; made < unrelated; ++made) {
    const int fd = open((junk + std::to_string(made)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      break;
    }
    close(fd);
  }
  const Figures figures = made == unrelated ? measure(runs, text_of(0, 0), dedive) : Figures{};
  for (long i = 0; i < made; ++i) {
    unlink((junk + std::to_string(i)).c_str());
  }
  end_holders();
  if (made != unrelated) {
    std::fputs("dedive_scale: cannot make the unrelated files\n", stderr);
    return 1;
  }
  std::printf("%-40s %9.1f %9.1f %9.1f %9.1f\n",
              (std::to_string(present) + " targets, 100000 unrelated files").c_str(),
              figures.create, figures.close, figures.send, figures.command);
  return 0;
}
