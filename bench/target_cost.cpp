// Measures what becoming a target costs: the median time of dedive_target_create and of
// dedive_target_close, in microseconds, over RUNS pairs.
//
//   dedive_target_cost RUNS

#include <dedive/target.h>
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

double us_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  // A wrong argument count, or text that does not start with a number, gives 0, which the range
  // check turns into the usage line.
  const long runs = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (runs < 1 || runs > 100000) {
    std::fputs("usage: dedive_target_cost RUNS (1 to 100000)\n", stderr);
    return 1;
  }
  // The pid keeps benchmarks that run at the same time apart. Every round reuses this one text, so
  // each close has to come before the next create.
  const std::string instance_text = "cost-" + std::to_string(getpid());
  std::vector<double> creates;
  std::vector<double> closes;
  for (long i = 0; i < runs; ++i) {
    dedive_target* target = nullptr;
    const auto start = Clock::now();
    const dedive_error error =
        dedive_target_create(instance_text.c_str(), nullptr, &target, nullptr);
    // One reading ends the create sample and starts the close sample, so no time is lost or
    // counted twice between them.
    const auto created = Clock::now();
    dedive_target_close(target);
    const auto closed = Clock::now();
    // Tested after the last clock reading, so that the test adds to neither sample.
    if (error != DEDIVE_OK) {
      std::fprintf(stderr, "dedive_target_create: %s\n", dedive_error_text(error));
      return 1;
    }
    creates.push_back(us_between(start, created));
    closes.push_back(us_between(created, closed));
  }
  std::printf("%.1f %.1f\n", median(creates), median(closes));
  return 0;
}
