// The target library of each build, in target-tool, against the command of the same build.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using test_support::Build;
using test_support::Child;
using test_support::event_path;
using test_support::Launch;

const std::string taken = "error: event name taken by another process";
const std::string invalid = "error: invalid argument";

// A target-tool, asked one line at a time.
struct Tool {
  Tool(const Build& build, const std::vector<std::string>& arguments)
      : child(build.command("target-tool", arguments)) {}

  std::string ask(const std::string& line) {
    child.write_line(line);
    return child.read_line().value_or("(no answer)");
  }
  std::string first_line() { return child.read_line().value_or("(no line)"); }

  Child child;
};

int dedive(const Build& build, const std::string& signal_argument, const std::string& text,
           const Launch& launch = {}) {
  return test_support::run(build.command("dedive", {signal_argument, text}), launch).status;
}

class TargetLibrary : public testing::TestWithParam<Build> {};

TEST_P(TargetLibrary, ReportsEachRequestOnceKillFirst) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("library");
  Tool tool(build, {text});
  ASSERT_EQ(tool.first_line(), "ready");
  EXPECT_EQ(tool.ask("take"), "none");
  EXPECT_EQ(tool.ask("wait 50"), "none");

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dedive(build, "8", text), 0);
  }
  EXPECT_EQ(tool.ask("wait 10000"), "interrupt");
  EXPECT_EQ(tool.ask("take"), "none");

  EXPECT_EQ(dedive(build, "8", text), 0);
  EXPECT_EQ(dedive(build, "9", text), 0);
  EXPECT_EQ(tool.ask("take"), "kill");
  EXPECT_EQ(tool.ask("take"), "interrupt");
  EXPECT_EQ(tool.ask("wait 0"), "none");

  EXPECT_EQ(tool.ask("close"), "closed");
  EXPECT_EQ(dedive(build, "9", text), 2);
  EXPECT_EQ(dedive(build, "8", text), 2);
}

TEST_P(TargetLibrary, WaitWithoutEndWakesOnARequest) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("wake");
  Tool tool(build, {text});
  ASSERT_EQ(tool.first_line(), "ready");
  tool.child.write_line("wait -1");
  EXPECT_EQ(dedive(build, "-9", text), 0);
  EXPECT_EQ(tool.child.read_line(), "kill");
}

TEST_P(TargetLibrary, RefusesANameThatALiveTargetHolds) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("held");
  Tool first(build, {text});
  ASSERT_EQ(first.first_line(), "ready");
  Tool second(build, {text});
  EXPECT_EQ(second.first_line(), taken);
  EXPECT_EQ(second.child.wait(), 2);

  // The first keeps its events.
  EXPECT_EQ(dedive(build, "9", text), 0);
  EXPECT_EQ(first.ask("take"), "kill");
}

// An event that someone else created first, which that creator could set at will: with
// an open DACL (Windows reports the name as existing), with one that shuts this user out
// (Windows refuses access), and on POSIX a live FIFO.
TEST_P(TargetLibrary, RefusesANameThatASquatterCreatedFirst) {
  const Build& build = GetParam();
  for (const std::string rights : {"", "--set-only", "--read-only"}) {
    SCOPED_TRACE(rights);
    const std::string text = test_support::unique_text("squatted");
    std::vector<std::string> arguments{"VQ_INTERRUPT_EVENT_" + text};
    if (!rights.empty()) {
      arguments.insert(arguments.begin(), rights);
    }
    Child squatter(build.command("event-probe", arguments));
    ASSERT_EQ(squatter.read_line(), "ready");
    Tool tool(build, {text});
    EXPECT_EQ(tool.first_line(), taken);
    // Nothing of the target's is left: its kill event went with the refusal.
    EXPECT_EQ(dedive(build, "9", text), 2);
  }
}

TEST_P(TargetLibrary, ReplacesTheEventsThatAKilledTargetLeft) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("restart");
  {
    Tool killed(build, {text});
    ASSERT_EQ(killed.first_line(), "ready");
    kill(killed.child.pid(), SIGKILL);
    killed.child.wait();
  }
  Tool again(build, {text});
  ASSERT_EQ(again.first_line(), "ready");
  EXPECT_EQ(dedive(build, "9", text), 0);
  EXPECT_EQ(again.ask("take"), "kill");
  EXPECT_EQ(again.ask("close"), "closed");
  if (build.launcher.empty()) {
    EXPECT_NE(access(event_path("VQ_KILL_EVENT_" + text).c_str(), F_OK), 0);
  }
}

// A child that outlived its target would otherwise keep a dead target's event alive.
TEST_P(TargetLibrary, ChildrenDoNotInheritTheEvents) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("inherit");
  Tool tool(build, {text});
  ASSERT_EQ(tool.first_line(), "ready");
  ASSERT_EQ(tool.ask("child"), "child");
  kill(tool.child.pid(), SIGKILL);
  tool.child.wait();
  EXPECT_EQ(dedive(build, "9", text), 2);
  EXPECT_EQ(dedive(build, "8", text), 2);
  if (build.launcher.empty()) {
    for (const char* base : {"VQ_KILL_EVENT_", "VQ_INTERRUPT_EVENT_"}) {
      std::remove(event_path(base + text).c_str());
    }
  }
}

TEST_P(TargetLibrary, BareNamesAndUnusableInstanceTexts) {
  const Build& build = GetParam();
  {
    const test_support::BareNamesLock lock;
    Tool bare(build, {"--bare"});
    ASSERT_EQ(bare.first_line(), "ready");
    EXPECT_EQ(test_support::run(build.command("dedive", {"8"})).status, 0);
    EXPECT_EQ(bare.ask("take"), "interrupt");
  }
  Tool slash(build, {"a/b"});
  EXPECT_EQ(slash.first_line(), invalid);
  Tool too_long(build, {std::string(1010, 'x')});
  EXPECT_EQ(too_long.first_line(), "error: instance text too long for an event name");
}

INSTANTIATE_TEST_SUITE_P(Builds, TargetLibrary, testing::ValuesIn(test_support::builds()),
                         test_support::BuildName());

// Who may set the events: on POSIX by mode, checked with dedive run as another user.
TEST(PosixTargetLibrary, SetsItsModeWhateverTheUmask) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run dedive as another user";
  }
  const Build& build = test_support::builds().front();
  Launch other_user;
  other_user.as_nobody = true;
  struct Case {
    std::vector<std::string> options;
    int status;  // of dedive run as another user
  };
  const mode_t old_mask = umask(077);  // inherited by the tool: it would take every grant
  for (const Case& c : {Case{{}, 2}, Case{{"--mode", "0602"}, 0}, Case{{"--mode", "0620"}, 2}}) {
    const std::string text = test_support::unique_text("mode");
    std::vector<std::string> arguments = c.options;
    arguments.push_back(text);
    Tool tool(build, arguments);
    ASSERT_EQ(tool.first_line(), "ready");
    EXPECT_EQ(dedive(build, "9", text, other_user), c.status);
    EXPECT_EQ(tool.ask("take"), c.status == 0 ? "kill" : "none");
  }
  umask(old_mask);
  // A mode that lets others read would let them take the requests.
  Tool readable(build, {"--mode", "0644", test_support::unique_text("readable")});
  EXPECT_EQ(readable.first_line(), invalid);
}

// Another user's FIFO, or a file, under an event's name is never taken for a stale event.
TEST(PosixTargetLibrary, LeavesWhatIsNotItsOwnStaleFifo) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("foreign");
  const std::string path = event_path("VQ_KILL_EVENT_" + text);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    Tool tool(build, {text});
    EXPECT_EQ(tool.first_line(), taken);
  }
  std::remove(path.c_str());
  ASSERT_TRUE(std::ofstream(path).good());
  Tool tool(build, {text});
  EXPECT_EQ(tool.first_line(), taken);
  std::remove(path.c_str());
}

// Closing removes a name only while it still is the target's own FIFO.
TEST(PosixTargetLibrary, CloseLeavesANameThatIsNoLongerItsOwn) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("replaced");
  const std::string path = event_path("VQ_KILL_EVENT_" + text);
  Tool tool(build, {text});
  ASSERT_EQ(tool.first_line(), "ready");
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);  // someone else's, made since

  EXPECT_EQ(tool.ask("close"), "closed");
  struct stat named {};
  EXPECT_EQ(lstat(path.c_str(), &named), 0) << "close removed a FIFO that was not its own";
  std::remove(path.c_str());
}

// On Windows by security descriptor, checked with dedive itself.
class WindowsTargetLibrary : public testing::TestWithParam<Build> {};

TEST_P(WindowsTargetLibrary, GrantsWhatItsSecurityDescriptorSays) {
  const Build& build = GetParam();
  struct Case {
    std::string sddl;
    int status;
  };
  for (const Case& c : {Case{"D:P(A;;0x00000002;;;WD)", 0}, Case{"D:P(A;;GA;;;SY)", 2}}) {
    SCOPED_TRACE(c.sddl);
    const std::string text = test_support::unique_text("sddl");
    Tool tool(build, {"--sddl", c.sddl, text});
    ASSERT_EQ(tool.first_line(), "ready");
    EXPECT_EQ(dedive(build, "9", text), c.status);
    EXPECT_EQ(tool.ask("take"), c.status == 0 ? "kill" : "none");
  }
  Tool garbage(build, {"--sddl", "not a descriptor", test_support::unique_text("garbage")});
  EXPECT_EQ(garbage.first_line(), invalid);
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsTargetLibrary,
                         testing::ValuesIn(test_support::windows_builds()),
                         test_support::BuildName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsTargetLibrary);

}  // namespace
