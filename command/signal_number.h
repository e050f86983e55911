#pragma once

#include <cstdint>
#include <optional>

namespace dedive {

// Reads the signal argument: one leading "-" is skipped, then the rest is read as atol
// reads it (white space, one sign, digits up to the first non-digit; no digits is 0).
// Gives nothing when the number is outside the signed 32-bit range, so that it can
// never wrap onto an accepted signal number.
std::optional<std::int32_t> parse_signal_number(const char* signal_argument);

}  // namespace dedive
