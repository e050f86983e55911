// The examples for target authors, each against the command of its build: C with poll
// (POSIX), C++ with WaitForMultipleObjects (Windows), and Python through ctypes (POSIX).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using test_support::Build;
using test_support::Child;

int dedive(const Build& build, const std::string& signal_argument, const std::string& text) {
  return test_support::run(build.command("dedive", {signal_argument, text})).status;
}

// Starts an example as a target of the instance text, and sees it take an interrupt and
// then a kill among its other business, if any.
void expect_requests_taken(const Build& build, Child& example, const std::string& text,
                           const std::vector<std::string>& other_business) {
  ASSERT_EQ(example.read_line(), "ready: VQ_KILL_EVENT_" + text);
  for (const std::string& line : other_business) {
    EXPECT_EQ(example.read_line(), line);
  }
  EXPECT_EQ(dedive(build, "8", text), 0);
  EXPECT_EQ(example.read_line(), "interrupt");
  EXPECT_EQ(dedive(build, "9", text), 0);
  EXPECT_EQ(example.read_rest(), "kill\n");
  EXPECT_EQ(example.wait(), 0);
  EXPECT_EQ(dedive(build, "9", text), 2) << "the events outlived the example";
}

TEST(Example, CPollsTheEventsBesideStandardInput) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("c-example");
  Child example(build.command("poll-target", {text}));
  example.write_line("hello");
  expect_requests_taken(build, example, text, {"stdin: hello"});
}

#ifdef DEDIVE_PYTHON
TEST(Example, PythonBecomesATargetThroughCtypes) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("python-example");
  Child example({"/usr/bin/env",
                 "DEDIVE_TARGET_LIBRARY=" + build.directory + "/target/libdedive-target.so",
                 DEDIVE_PYTHON, std::string(DEDIVE_EXAMPLES_DIR) + "/python/target.py", text});
  expect_requests_taken(build, example, text, {});
}
#endif

class WindowsExample : public testing::TestWithParam<Build> {};

TEST_P(WindowsExample, CppWaitsOnTheEventsBesideATimer) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("cpp-example");
  Child example(build.command("wait-target", {text}));
  expect_requests_taken(build, example, text, {"timer"});
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsExample, testing::ValuesIn(test_support::windows_builds()),
                         test_support::BuildName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsExample);

}  // namespace
