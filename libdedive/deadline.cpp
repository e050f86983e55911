/*
 * Fixes the end of a wait once from its time-out; a looping wait then asks what is left with a
 * fresh now each round.
 */
#include "deadline.h"

namespace dedive {

Deadline deadline_after(const Moment& start, long timeout_ms) {
  Deadline deadline;
  if (timeout_ms < 0) {
    return deadline;
  }
  constexpr long ns_per_s = 1000000000;
  const std::int64_t whole = timeout_ms / 1000;
  // With start.nanoseconds below one second the sum stays under 2000000000, so it fits a 32-bit
  // long and carries at most once: 5 s 900000000 ns plus 1250 ms ends at 7 s 150000000 ns.
  long nanoseconds = start.nanoseconds + (timeout_ms % 1000) * 1000000;
  std::int64_t carry = 0;
  if (nanoseconds >= ns_per_s) {
    nanoseconds -= ns_per_s;
    carry = 1;
  }
  if (start.seconds > INT64_MAX - whole - carry) {
    return deadline;  // past the clock's range: without end
  }
  deadline.moment = {start.seconds + whole + carry, nanoseconds};
  deadline.endless = false;
  return deadline;
}

std::int64_t ms_until(const Deadline& deadline, const Moment& now, std::int64_t most_ms) {
  const Moment& end = deadline.moment;
  if (now.seconds > end.seconds ||
      (now.seconds == end.seconds && now.nanoseconds >= end.nanoseconds)) {
    return 0;
  }
  const std::int64_t seconds = end.seconds - now.seconds;
  if (seconds > most_ms / 1000 - 1) {
    return most_ms;
  }
  const std::int64_t nanoseconds = seconds * 1000000000 + (end.nanoseconds - now.nanoseconds);
  // 1 ns left gives 1 ms, not 0, which the waits take as timed out.
  const std::int64_t left = (nanoseconds + 999999) / 1000000;
  return left < most_ms ? left : most_ms;
}

}  // namespace dedive
