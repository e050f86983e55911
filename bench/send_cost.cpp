// Measures what one request costs the program that sends it: the median time of one
// dedive_send, beside starting the dynamically and the statically linked dedive for the same
// request and waiting for its end, each against a library target in this process.
//
//   dedive_send_cost DEDIVE STATIC_DEDIVE RUNS
//
// Prints the three medians in microseconds.

#include <dedive/sender.h>
#include <dedive/target.h>
#include <spawn.h>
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

bool run_dedive(const std::string& dedive, const std::string& text) {
  std::string signal_argument = "-8";
  std::string program = dedive;
  std::string instance = text;
  char* argv[] = {program.data(), signal_argument.data(), instance.data(), nullptr};
  pid_t pid = -1;
  int status = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 &&
         waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const long runs = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  if (runs < 1 || runs > 100000) {
    std::fputs("usage: dedive_send_cost DEDIVE STATIC_DEDIVE RUNS (1 to 100000)\n", stderr);
    return 1;
  }
  const std::string text = "send-cost-" + std::to_string(getpid());
  dedive_target* target = nullptr;
  if (dedive_target_create(text.c_str(), nullptr, &target, nullptr) != DEDIVE_OK) {
    std::fputs("dedive_send_cost: cannot become a target\n", stderr);
    return 1;
  }
  std::vector<double> samples[3];
  bool ok = true;
  for (long i = 0; i < runs && ok; ++i) {
    for (int way = 0; way < 3 && ok; ++way) {
      const auto start = Clock::now();
      ok = way == 0 ? dedive_send(DEDIVE_REQUEST_INTERRUPT, text.c_str(), nullptr) == DEDIVE_OK
                    : run_dedive(argv[way], text);
      samples[way].push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      dedive_request request = DEDIVE_REQUEST_NONE;
      ok = ok && dedive_target_take(target, &request) == DEDIVE_OK &&
           request == DEDIVE_REQUEST_INTERRUPT;
    }
  }
  dedive_target_close(target);
  if (!ok) {
    std::fputs("dedive_send_cost: a request was not set\n", stderr);
    return 1;
  }
  std::printf("%.1f %.1f %.1f\n", median(samples[0]), median(samples[1]), median(samples[2]));
  return 0;
}
