// Measures how soon dedive_wait_for_end learns that its target has ended: a thread becomes
// the target, and at the waiter's word notes the time and closes its target; the waiter
// notes the time its wait returns. The same on every platform.
//
//   dedive_end_latency RUNS
//
// Prints the median and the worst delay in microseconds, from the start of the target's
// close to the wait's return.

#include <dedive/sender.h>
#include <dedive/target.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "median.h"

namespace {

using Clock = std::chrono::steady_clock;

// One round: the delay in microseconds, or a negative number when a step failed.
double round_trip(const std::string& text) {
  std::mutex mutex;
  std::condition_variable changed;
  bool created = false;
  bool failed = false;
  bool go = false;
  Clock::time_point closed_at;
  std::thread target_thread([&] {
    dedive_target* target = nullptr;
    const bool made = dedive_target_create(text.c_str(), nullptr, &target, nullptr) == DEDIVE_OK;
    std::unique_lock<std::mutex> lock(mutex);
    created = made;
    failed = !made;
    changed.notify_all();
    changed.wait(lock, [&] { return go; });
    lock.unlock();
    // Time for the waiter to be in its wait, which the delay is measured from.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    closed_at = Clock::now();
    dedive_target_close(target);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return created || failed; });
    go = true;
    changed.notify_all();
  }
  const bool ended = !failed && dedive_wait_for_end(text.c_str(), DEDIVE_SCOPE_SESSION, 10000,
                                                    nullptr) == DEDIVE_OK;
  const Clock::time_point returned = Clock::now();
  target_thread.join();  // closed_at is read after the join
  return ended ? std::chrono::duration<double, std::micro>(returned - closed_at).count() : -1;
}

}  // namespace

int main(int argc, char* argv[]) {
  const long runs = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (runs < 1) {
    std::fputs("usage: dedive_end_latency RUNS\n", stderr);
    return 2;
  }
  const std::string text = "end-" + std::to_string(getpid());
  std::vector<double> delays;
  for (long i = 0; i < runs; ++i) {
    const double delay = round_trip(text);
    if (delay < 0) {
      std::fputs("dedive_end_latency: a round failed\n", stderr);
      return 1;
    }
    delays.push_back(delay);
  }
  std::printf("%.1f %.1f\n", median(delays), *std::max_element(delays.begin(), delays.end()));
  return 0;
}
