#include "signal_number.h"

#include <cctype>

namespace dedive {

std::optional<std::int32_t> parse_signal_number(const char* signal_argument) {
  const char* p = signal_argument;
  if (*p == '-') {
    ++p;
  }
  while (std::isspace(static_cast<unsigned char>(*p)) != 0) {
    ++p;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // The magnitude is checked after every digit, so it never grows past 11 digits.
  const std::int64_t limit = negative ? std::int64_t{INT32_MAX} + 1 : INT32_MAX;
  std::int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) {
      return std::nullopt;
    }
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace dedive
