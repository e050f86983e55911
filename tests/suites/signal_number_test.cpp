#include "signal_number.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct SignalCase {
  const char* signal_argument;
  std::optional<std::int32_t> signal_number;  // nullopt: out of range
};

const SignalCase signal_cases[] = {
    // One hyphen is skipped, never two.
    {"9", 9},
    {"-9", 9},
    {"8", 8},
    {"-8", 8},
    {"--9", -9},
    {"---9", 0},
    // The rest reads as atol reads it.
    {"9x", 9},
    {"09", 9},
    {"+9", 9},
    {"-+9", 9},
    {"- 9", 9},
    {" -9", -9},
    {"\t\n\v\f\r 8", 8},
    {"9 8", 9},
    {"+-9", 0},
    {"0x9", 0},
    {"", 0},
    {"-", 0},
    {"x", 0},
    {"10", 10},
    {"0000000000000000000000009", 9},
    // The signed 32-bit range, and never a wrap back onto 9 or 8.
    {"2147483647", INT32_MAX},
    {"--2147483648", INT32_MIN},
    {"2147483648", std::nullopt},
    {"--2147483649", std::nullopt},
    {"4294967305", std::nullopt},
    {"-4294967287", std::nullopt},
    {"--4294967287", std::nullopt},
    {"18446744073709551625", std::nullopt},
    {"99999999999999999999999999999999999999999", std::nullopt},
};

TEST(ParseSignalNumber, ReadsLikeAtolAfterOneHyphen) {
  for (const SignalCase& c : signal_cases) {
    SCOPED_TRACE(testing::Message() << "signal argument \"" << c.signal_argument << '"');
    EXPECT_EQ(dedive::parse_signal_number(c.signal_argument), c.signal_number);
  }
}

}  // namespace
