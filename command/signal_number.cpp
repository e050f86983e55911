#include "signal_number.h"

namespace dedive {

namespace {

// isspace in the "C" locale, which the command never leaves. Spelled out, because each
// distinct library call costs the process a symbol lookup, more than this whole reading.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::int32_t> parse_signal_number(const char* signal_argument) {
  const char* p = signal_argument;
  if (*p == '-') {
    ++p;
  }
  while (is_space(*p)) {
    ++p;
  }
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') {
    ++p;
  }
  // The magnitude is checked after every digit, so it never grows past 11 digits.
  // INT32_MIN is one more in magnitude than INT32_MAX.
  const std::int64_t limit = std::int64_t{INT32_MAX} + (negative ? 1 : 0);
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
