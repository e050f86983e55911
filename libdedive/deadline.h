#pragma once

// The end of a timed wait, on the monotonic clock, as seconds and nanoseconds: compared and
// subtracted as such, so that no sum of them can overflow whatever the uptime and the width
// of long, and never waking early.

#include <cstdint>

namespace dedive {

struct Moment {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
};

struct Deadline {
  Moment moment;
  bool endless = true;  // a wait without end
};

// The moment timeout_ms after start; endless for a negative time-out, and for one that runs
// past the clock's range.
Deadline deadline_after(const Moment& start, long timeout_ms);

// The time left at now in whole milliseconds, rounded up, and at most most_ms; 0 once the
// deadline has passed. Not for an endless deadline.
std::int64_t ms_until(const Deadline& deadline, const Moment& now, std::int64_t most_ms);

}  // namespace dedive
