// The library's C API called in this process: what it does with null pointers and
// options it does not allow, and a text for every error.

#include <dedive/sender.h>
#include <dedive/target.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(TargetApi, RefusesNullPointersAndLeavesNothingToFree) {
  // Starts at a value other than 0, so the check below passes only if the refused call itself
  // wrote the 0.
  long system_error = -1;
  EXPECT_EQ(dedive_send(DEDIVE_REQUEST_NONE, "api", &system_error), DEDIVE_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(system_error, 0);
  EXPECT_EQ(dedive_target_create("api", nullptr, nullptr, nullptr), DEDIVE_ERROR_INVALID_ARGUMENT);
  dedive_request request = DEDIVE_REQUEST_KILL;
  EXPECT_EQ(dedive_target_take(nullptr, &request), DEDIVE_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(dedive_target_wait(nullptr, 0, &request), DEDIVE_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(dedive_target_waitable(nullptr, DEDIVE_REQUEST_KILL), dedive_waitable(-1));
  EXPECT_EQ(dedive_target_event_name(nullptr, DEDIVE_REQUEST_KILL), nullptr);
  EXPECT_EQ(dedive_target_system_error(nullptr), 0);
  // Returns nothing to compare: the test passes here if the call comes back at all.
  dedive_target_close(nullptr);
}

// Refused before anything is made: the handle stays null and the system error 0.
TEST(TargetApi, RefusesWhatItCannotMakeAnEventOf) {
  dedive_target_options readable{};
  readable.posix_mode = 0644;
  // Far beyond the longest text that target_test.cpp finds accepted on either platform, 230 or 240
  // characters, so one length serves both.
  const std::string too_long(1010, 'x');
  struct Case {
    const char* text;
    const dedive_target_options* options;
    dedive_error error;
  };
  for (const Case& c : {Case{"a/b", nullptr, DEDIVE_ERROR_INVALID_ARGUMENT},
                        Case{"a\\b", nullptr, DEDIVE_ERROR_INVALID_ARGUMENT},
                        Case{"api-readable", &readable, DEDIVE_ERROR_INVALID_ARGUMENT},
                        Case{too_long.c_str(), nullptr, DEDIVE_ERROR_NAME_TOO_LONG}}) {
    SCOPED_TRACE(c.text);
    // A non-null value that is only compared, never followed: the null check below then proves
    // that a refused create overwrites the caller's handle.
    dedive_target* target = reinterpret_cast<dedive_target*>(&readable);
    long system_error = -1;
    EXPECT_EQ(dedive_target_create(c.text, c.options, &target, &system_error), c.error);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(system_error, 0);
  }
}

TEST(TargetApi, EveryErrorHasItsOwnText) {
  std::set<std::string> texts;
  // Walks the codes as consecutive integers, so an error added after the last one named here needs
  // a new bound and a new count below.
  for (int error = DEDIVE_OK; error <= DEDIVE_ERROR_OTHER_OWNER; ++error) {
    texts.insert(dedive_error_text(static_cast<dedive_error>(error)));
  }
  // The set drops duplicates, so two codes sharing one text would leave 14.
  EXPECT_EQ(texts.size(), 15U);
  // A single code with this text would still be unique and pass the size check.
  EXPECT_EQ(texts.count("unknown error"), 0U);
}

}  // namespace
