// Measures how soon dedive_wait_for_end learns that its target has ended: a child process
// becomes the target, and at the parent's word notes the time and closes its target and
// ends; the parent, waiting for that end, notes the time the wait returns.
//
//   dedive_end_latency RUNS
//
// Prints the median and the worst delay in microseconds, from the start of the target's
// close to the wait's return.

#include <dedive/sender.h>
#include <dedive/target.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "median.h"

namespace {

double now_us() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_nsec) / 1e3;
}

// One round: the delay, or a negative number when a step failed.
double round_trip(const std::string& text, double* closed_at) {
  int ready[2];
  int go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) {
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    dedive_target* target = nullptr;
    const char created =
        dedive_target_create(text.c_str(), nullptr, &target, nullptr) == DEDIVE_OK ? 1 : 0;
    char word = 0;
    if (write(ready[1], &created, 1) != 1 || read(go[0], &word, 1) != 1) {
      _exit(1);
    }
    *closed_at = now_us();
    dedive_target_close(target);
    _exit(0);
  }
  char created = 0;
  double delay = -1;
  if (child > 0 && read(ready[0], &created, 1) == 1 && created != 0) {
    if (write(go[1], "x", 1) == 1 &&
        dedive_wait_for_end(text.c_str(), DEDIVE_SCOPE_SESSION, 10000, nullptr) == 0) {
      delay = now_us() - *closed_at;
    }
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) {
    close(fd);
  }
  if (child > 0) {
    waitpid(child, nullptr, 0);
  }
  return delay;
}

}  // namespace

int main(int argc, char* argv[]) {
  const long runs = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (runs < 1) {
    std::fputs("usage: dedive_end_latency RUNS\n", stderr);
    return 2;
  }
  // An anonymous mapping takes no descriptor: -1, as mmap(2) asks, which cppcheck misreads.
  constexpr int protection = PROT_READ | PROT_WRITE;
  constexpr int shared = MAP_SHARED | MAP_ANONYMOUS;
  // cppcheck-suppress invalidFunctionArg
  void* mapped = mmap(nullptr, sizeof(double), protection, shared, -1, 0);
  auto* closed_at = static_cast<double*>(mapped);
  if (mapped == MAP_FAILED) {
    return 1;
  }
  const std::string text = "end-" + std::to_string(getpid());
  std::vector<double> delays;
  for (long i = 0; i < runs; ++i) {
    const double delay = round_trip(text, closed_at);
    if (delay < 0) {
      std::fputs("dedive_end_latency: a round failed\n", stderr);
      return 1;
    }
    delays.push_back(delay);
  }
  std::printf("%.1f %.1f\n", median(delays), *std::max_element(delays.begin(), delays.end()));
  return 0;
}
