// Measures the median time from starting a sender process, or from a call of the
// library's sender, to its target waking up.
//
//   dedive_latency dedive DEDIVE TARGET RUNS   dedive -8 waking the sample target
//   dedive_latency send TARGET RUNS            dedive_send in this process, the same request
//   dedive_latency kill KILL RUNS              kill -USR1 waking a process in sigwait
//
// Prints the median in microseconds. Both targets say they woke on a pipe, which is
// where the clock stops.

#include <dedive/sender.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "median.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> words, int stdout_fd = -1) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void expect_success(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a sender failed\n");
    std::exit(1);
  }
}

// Reads up to and including the next line break; a target silent for 10 seconds ends the
// measurement with a message.
void read_line(int fd) {
  for (char c = 0; c != '\n';) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 10000) != 1) {
      std::fprintf(stderr, "the target said nothing within 10 seconds\n");
      std::exit(1);
    }
    if (read(fd, &c, 1) != 1) {
      std::fprintf(stderr, "the target ended early\n");
      std::exit(1);
    }
  }
}

double elapsed_us(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The samples of a request that send makes to a target process; send returns the sender
// process it started, whose end is waited for outside the sample, or 0.
std::vector<double> target_samples(const std::string& target, int runs,
                                   const std::function<pid_t(const std::string&)>& send) {
  const std::string instance_text = "latency-" + std::to_string(getpid());
  int out[2];
  if (pipe(out) != 0) {
    std::exit(1);
  }
  const pid_t target_pid = spawn({target, instance_text}, out[1]);
  close(out[1]);
  read_line(out[0]);  // waiting on ...
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const pid_t sender = send(instance_text);
    read_line(out[0]);  // interrupt event set
    samples.push_back(elapsed_us(start));
    if (sender > 0) {
      expect_success(sender);
    }
  }
  if (dedive_send(DEDIVE_REQUEST_KILL, instance_text.c_str(), nullptr) != DEDIVE_OK) {
    std::fprintf(stderr, "the kill request was not set\n");
    std::exit(1);
  }
  // Asked to end, the target has 10 seconds to do so.
  for (int tries = 0; waitpid(target_pid, nullptr, WNOHANG) == 0; ++tries) {
    if (tries == 1000) {
      kill(target_pid, SIGKILL);
      std::fprintf(stderr, "the target did not end within 10 seconds\n");
      std::exit(1);
    }
    const timespec moment{0, 10000000};
    nanosleep(&moment, nullptr);
  }
  return samples;
}

std::vector<double> dedive_samples(const std::string& dedive, const std::string& target, int runs) {
  return target_samples(target, runs, [&](const std::string& text) {
    return spawn({dedive, "-8", text});
  });
}

std::vector<double> send_samples(const std::string& target, int runs) {
  return target_samples(target, runs, [](const std::string& text) {
    if (dedive_send(DEDIVE_REQUEST_INTERRUPT, text.c_str(), nullptr) != DEDIVE_OK) {
      std::fprintf(stderr, "a send failed\n");
      std::exit(1);
    }
    return pid_t{0};
  });
}

std::vector<double> kill_samples(const std::string& kill_command, int runs) {
  int woke[2];
  if (pipe(woke) != 0) {
    std::exit(1);
  }
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);  // inherited, so the target never misses one
  const pid_t target_pid = fork();
  if (target_pid == 0) {
    for (int signal_number = 0; sigwait(&usr1, &signal_number) == 0;) {
      if (write(woke[1], "\n", 1) != 1) {
        _exit(1);
      }
    }
    _exit(0);
  }
  close(woke[1]);
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const pid_t sender = spawn({kill_command, "-USR1", std::to_string(target_pid)});
    read_line(woke[0]);
    samples.push_back(elapsed_us(start));
    expect_success(sender);
  }
  kill(target_pid, SIGKILL);
  waitpid(target_pid, nullptr, 0);
  return samples;
}

}  // namespace

int runs_from(const char* text) {
  char* end = nullptr;
  const long runs = std::strtol(text, &end, 10);
  if (*end != '\0' || runs < 1 || runs > 100000) {
    std::fprintf(stderr, "RUNS must be a whole number from 1 to 100000\n");
    std::exit(1);
  }
  return static_cast<int>(runs);
}

int main(int argc, char* argv[]) {
  std::vector<double> samples;
  if (argc == 5 && std::strcmp(argv[1], "dedive") == 0) {
    samples = dedive_samples(argv[2], argv[3], runs_from(argv[4]));
  } else if (argc == 4 && std::strcmp(argv[1], "send") == 0) {
    samples = send_samples(argv[2], runs_from(argv[3]));
  } else if (argc == 4 && std::strcmp(argv[1], "kill") == 0) {
    samples = kill_samples(argv[2], runs_from(argv[3]));
  } else {
    std::fputs(
        "usage: dedive_latency dedive DEDIVE TARGET RUNS | send TARGET RUNS | kill KILL RUNS\n",
        stderr);
    return 1;
  }
  if (samples.empty()) {
    return 1;
  }
  std::printf("%.1f\n", median(samples));
  return 0;
}
