/*
 * Checks the two functions that turn a signal number into an event name: one gives the bare name
 * or null, the other writes the full name into a caller's buffer. The second is driven by a table,
 * each row run against a fresh buffer with guard bytes behind it.
 */
#include "event_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

TEST(BaseEventName, KnowsOnlyKillAndInterrupt) {
  EXPECT_STREQ(dedive::base_event_name(9), "VQ_KILL_EVENT");
  EXPECT_STREQ(dedive::base_event_name(8), "VQ_INTERRUPT_EVENT");
  // The negative forms are refused too: -9 is not read as 9 at this level.
  for (const std::int32_t other : {0, 7, 10, -9, -8, 17, 89, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(dedive::base_event_name(other), nullptr) << other;
  }
}

struct NameCase {
  std::int32_t signal_number;
  std::optional<std::string> instance_text;  // nullopt: no second argument
  std::optional<std::string> event_name;     // nullopt: no name
};

// The text is appended byte for byte after an underscore, so "042" keeps its zero and an empty
// text still leaves the underscore. The limit counts the prefix: 14 + 1009 and 19 + 1004 both make
// 1023.
const NameCase name_cases[] = {
    {9, std::nullopt, "VQ_KILL_EVENT"},
    {8, std::nullopt, "VQ_INTERRUPT_EVENT"},
    {8, "312", "VQ_INTERRUPT_EVENT_312"},
    {9, "", "VQ_KILL_EVENT_"},
    {9, "abc", "VQ_KILL_EVENT_abc"},
    {8, "042", "VQ_INTERRUPT_EVENT_042"},
    {9, " a\tb*?\\/\xe9", "VQ_KILL_EVENT_ a\tb*?\\/\xe9"},
    {0, std::nullopt, std::nullopt},
    {7, "312", std::nullopt},
    {10, std::nullopt, std::nullopt},
    {-9, "312", std::nullopt},
    // The longest names that fit in 1023 characters, and one character more.
    {9, std::string(1009, 'k'), "VQ_KILL_EVENT_" + std::string(1009, 'k')},
    {9, std::string(1010, 'k'), std::nullopt},
    {8, std::string(1004, 'i'), "VQ_INTERRUPT_EVENT_" + std::string(1004, 'i')},
    {8, std::string(1005, 'i'), std::nullopt},
    {9, std::string(100000, 'k'), std::nullopt},
};

TEST(MakeEventName, FollowsTheNamingRules) {
  for (const NameCase& c : name_cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.signal_number << ", instance text of "
                                    << (c.instance_text ? c.instance_text->size() : 0) << " bytes");
    // Guard bytes behind the buffer show any write past its end.
    struct {
      dedive::EventName name;
      char guard[16];
    } buffer;
    // Filling the name as well means a refused call passes only if it wrote a terminator at the
    // start.
    std::memset(&buffer, '#', sizeof buffer);
    const bool made = dedive::make_event_name(buffer.name, c.signal_number,
                                              c.instance_text ? c.instance_text->c_str() : nullptr);
    EXPECT_EQ(made, c.event_name.has_value());
    EXPECT_EQ(std::string(buffer.name), c.event_name.value_or(""));
    EXPECT_EQ(std::string(buffer.guard, sizeof buffer.guard), std::string(16, '#'));
  }
}

}  // namespace
