// The examples for target authors, each against the command of its build: C with poll
// (POSIX), C++ with WaitForMultipleObjects (Windows), and Python in asyncio with the package
// (POSIX).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using test_support::Build;
using test_support::Child;
using test_support::dedive;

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

// Stopped by a signal (under Wine, SIGINT is the console's Ctrl-C), an example leaves its
// loop and closes its target: it ends, and leaves no event behind.
void expect_stopped_by(const Build& build, int stop_signal, const std::vector<std::string>& command,
                       const std::string& text) {
  SCOPED_TRACE(stop_signal);
  Child example(command);
  ASSERT_EQ(example.read_line(), "ready: VQ_KILL_EVENT_" + text);
  kill(example.pid(), stop_signal);
  std::string rest = example.read_rest();
  if (rest.rfind("timer\n", 0) == 0) {
    rest.erase(0, 6);
  }
  EXPECT_EQ(rest, "stopped\n");
  EXPECT_EQ(example.wait(), 1);
  EXPECT_EQ(dedive(build, "9", text), 2) << "the events outlived the example";
  if (build.launcher.empty()) {
    for (const std::string base : {"VQ_KILL_EVENT_", "VQ_INTERRUPT_EVENT_"}) {
      struct stat left {};
      EXPECT_NE(lstat(test_support::event_path(base + text).c_str(), &left), 0)
          << base << text << " was left behind";
    }
  }
}

TEST(Example, CPollsTheEventsBesideStandardInput) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("c-example");
  Child example(build.command("poll-target", {text}));
  // Two lines in one write: both are echoed without waiting for more input.
  example.write_line("hello\nworld");
  expect_requests_taken(build, example, text, {"stdin: hello", "stdin: world"});
}

TEST(Example, CStoppedBySignalClosesItsTarget) {
  const Build& build = test_support::builds().front();
  for (const int stop_signal : {SIGINT, SIGTERM}) {
    const std::string text = test_support::unique_text("c-stopped");
    expect_stopped_by(build, stop_signal, build.command("poll-target", {text}), text);
  }
}

#ifdef DEDIVE_PYTHON
std::vector<std::string> python_example(const Build& build, const std::string& text) {
  // The package from the sources, on this build's library.
  return {"/usr/bin/env",
          "DEDIVE_LIBRARY=" + build.directory + "/libdedive/libdedive.so",
          std::string("PYTHONPATH=") + DEDIVE_PYTHON_PACKAGE_DIR,
          DEDIVE_PYTHON,
          std::string(DEDIVE_EXAMPLES_DIR) + "/python/asyncio_target.py",
          text};
}

TEST(Example, PythonBecomesATargetInAsyncio) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("python-example");
  Child example(python_example(build, text));
  expect_requests_taken(build, example, text, {});
}

TEST(Example, PythonStoppedBySignalClosesItsTarget) {
  const Build& build = test_support::builds().front();
  for (const int stop_signal : {SIGINT, SIGTERM}) {
    const std::string text = test_support::unique_text("python-stopped");
    expect_stopped_by(build, stop_signal, python_example(build, text), text);
  }
}
#endif

// Real event loops as clients: libuv's uv_poll_t (POSIX) and asio's waits (both builds). Two
// requests pending before the loop first runs: whichever waitable the loop finds ready, take
// gives the kill first. And requests sent while the loop runs, each reported once.
struct LoopCase {
  std::string name;
  std::string program;
  bool native_only;
};

class EventLoop : public testing::TestWithParam<std::tuple<Build, LoopCase>> {};

TEST_P(EventLoop, TakesKillFirstAndEachRequestOnce) {
  const auto& [build, loop] = GetParam();
  if (loop.native_only && !build.launcher.empty()) {
    GTEST_SKIP() << loop.program << " is a POSIX client";
  }
  {
    const std::string text = test_support::unique_text("loop-both");
    Child target(build.command(loop.program, {text}));
    ASSERT_EQ(target.read_line(), "ready");
    EXPECT_EQ(dedive(build, "8", text), 0);
    EXPECT_EQ(dedive(build, "9", text), 0);
    target.write_line("go");
    EXPECT_EQ(target.read_rest(), "kill\n");
    EXPECT_EQ(target.wait(), 0);
  }
  const std::string text = test_support::unique_text("loop-running");
  Child target(build.command(loop.program, {text}));
  ASSERT_EQ(target.read_line(), "ready");
  target.write_line("go");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dedive(build, "8", text), 0);
    EXPECT_EQ(target.read_line(), "interrupt");
  }
  EXPECT_EQ(dedive(build, "9", text), 0);
  EXPECT_EQ(target.read_rest(), "kill\n");
  EXPECT_EQ(target.wait(), 0);
  EXPECT_EQ(dedive(build, "9", text), 2) << "the events outlived the loop's target";
}

INSTANTIATE_TEST_SUITE_P(Builds, EventLoop,
                         testing::Combine(testing::ValuesIn(test_support::builds()),
                                          testing::Values(LoopCase{"Libuv", "uv-target", true},
                                                          LoopCase{"Asio", "asio-target", false})),
                         test_support::BuildAndCaseName());

class WindowsExample : public testing::TestWithParam<Build> {};

TEST_P(WindowsExample, CppWaitsOnTheEventsBesideATimer) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("cpp-example");
  Child example(build.command("wait-target", {text}));
  expect_requests_taken(build, example, text, {"timer"});
}

TEST_P(WindowsExample, CppStoppedByCtrlCClosesItsTarget) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("cpp-stopped");
  expect_stopped_by(build, SIGINT, build.command("wait-target", {text}), text);
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsExample, testing::ValuesIn(test_support::windows_builds()),
                         test_support::BuildName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsExample);

}  // namespace
