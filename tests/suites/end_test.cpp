// A sender waits for its target's end, and stops it (sends kill, then waits), without
// opening the target's process: on each build, against target-tool, through send-tool.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using std::chrono::milliseconds;
using test_support::Build;
using test_support::Child;
using test_support::Launch;
using test_support::TargetTool;

const std::string timed_out = "error: target still there at the deadline";

// What send-tool said: its line without "after N ms", and N.
struct Said {
  std::string what;
  long ms = -1;
};

Said parse(const std::string& line) {
  const std::size_t after = line.rfind("after ");
  if (after == std::string::npos) {
    return {line, -1};
  }
  std::string what = line.substr(0, after);
  while (!what.empty() && (what.back() == ' ' || what.back() == ',')) {
    what.pop_back();
  }
  return {what, std::strtol(line.c_str() + after + 6, nullptr, 10)};
}

// send-tool --wait-for-end or --stop, run beside the test.
struct Waiter {
  Waiter(const Build& build, const std::string& mode, long timeout_ms, const std::string& text)
      : child(build.command("send-tool",
                            {"--" + mode, std::to_string(timeout_ms), "session", text})) {}
  Said said() { return parse(child.read_line().value_or("(no line)")); }
  Child child;
};

Said wait_once(const Build& build, const std::string& mode, long timeout_ms,
               const std::string& text) {
  return Waiter(build, mode, timeout_ms, text).said();
}

// Long enough for a waiter to have opened the kill event before the test acts, which the
// results do not depend on: a waiter that comes later finds the end as well.
void let_it_start() { std::this_thread::sleep_for(milliseconds(200)); }

class WaitForEnd : public testing::TestWithParam<Build> {};

TEST_P(WaitForEnd, NoTargetHasEndedAtOnce) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("none");
  EXPECT_EQ(wait_once(build, "wait-for-end", 10000, text).what, "ended");
  EXPECT_EQ(wait_once(build, "wait-for-end", -1, text).what, "ended");
  // Stop finds no target to send to, and says so.
  EXPECT_EQ(wait_once(build, "stop", 10000, text).what, "error: no live target of that name");
  // A text that no target can have has none either.
  EXPECT_EQ(wait_once(build, "wait-for-end", 10000, text + "/x").what, "ended");
}

// A target that ends 300 ms after its kill: the stop returns once it has ended, never
// before; one that takes the kill and goes on: the deadline, never before it.
TEST_P(WaitForEnd, StopReturnsWithTheEndOrAtTheDeadline) {
  const Build& build = GetParam();
  {
    const std::string text = test_support::unique_text("ends");
    TargetTool target(build, {text});
    ASSERT_EQ(target.first_line(), "ready");
    Waiter stop(build, "stop", 10000, text);
    EXPECT_EQ(target.ask("wait 10000"), "kill");
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(target.ask("close"), "closed");
    const Said said = stop.said();
    EXPECT_EQ(said.what, "ended");
    EXPECT_GE(said.ms, 300);
  }
  {
    const std::string text = test_support::unique_text("stays");
    TargetTool target(build, {text});
    ASSERT_EQ(target.first_line(), "ready");
    const Said said = wait_once(build, "stop", 500, text);
    EXPECT_EQ(said.what, timed_out);
    EXPECT_GE(said.ms, 500);
    EXPECT_EQ(target.ask("take"), "kill");  // it was sent, and the target still lives
    EXPECT_EQ(wait_once(build, "wait-for-end", 0, text).what, timed_out);
  }
}

// Ended however it ends: closed, or its process killed.
TEST_P(WaitForEnd, EndsWhenTheTargetsProcessIsKilled) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("killed");
  auto target = std::make_unique<TargetTool>(build, std::vector<std::string>{text});
  ASSERT_EQ(target->first_line(), "ready");
  Waiter waiter(build, "wait-for-end", 20000, text);
  let_it_start();
  kill(target->child.pid(), SIGKILL);
  target->child.wait();
  const Said said = waiter.said();
  EXPECT_EQ(said.what, "ended");
  EXPECT_LT(said.ms, 10000);
  // A new target starts, and takes away what the killed one left when it closes.
  TargetTool next(build, {text});
  EXPECT_EQ(next.first_line(), "ready");
}

INSTANTIATE_TEST_SUITE_P(Builds, WaitForEnd, testing::ValuesIn(test_support::builds()),
                         test_support::BuildName());

// On POSIX the wait follows the FIFO it opened: a new target of the same text, started once
// the old one is killed, does not keep it waiting. The waiter is stopped meanwhile, so that
// when it runs again the new target stands where the old one did.
TEST(PosixWaitForEnd, ANewTargetOfTheTextDoesNotKeepItWaiting) {
  const Build& build = test_support::builds().front();
  for (int round = 0; round < 5; ++round) {
    const std::string text = test_support::unique_text("replaced");
    auto old_target = std::make_unique<TargetTool>(build, std::vector<std::string>{text});
    ASSERT_EQ(old_target->first_line(), "ready");
    Waiter waiter(build, "wait-for-end", 3000, text);
    let_it_start();
    kill(waiter.child.pid(), SIGSTOP);
    kill(old_target->child.pid(), SIGKILL);
    old_target->child.wait();
    TargetTool new_target(build, {text});
    ASSERT_EQ(new_target.first_line(), "ready");
    kill(waiter.child.pid(), SIGCONT);
    EXPECT_EQ(waiter.said().what, "ended") << "round " << round;
    // And the new target is there, for the next wait.
    EXPECT_EQ(wait_once(build, "wait-for-end", 0, text).what, timed_out);
  }
}

// A stop follows the very descriptor its kill went through: its target takes the kill and
// ends, and a successor of the same text starts before the stop looks again (each stop's
// write made 300 ms late by strace): the stop sees its own target's end, never waits for
// the successor.
TEST(PosixWaitForEnd, AStopIsNeverKeptWaitingByASuccessor) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "needs strace, to make the stop's write late";
  }
  const Build& build = test_support::builds().front();
  for (int round = 0; round < 3; ++round) {
    const std::string text = test_support::unique_text("stop-successor");
    TargetTool old_target(build, {text});
    ASSERT_EQ(old_target.first_line(), "ready");
    std::vector<std::string> command = {"/usr/bin/strace",
                                        "-f",
                                        "-qq",
                                        "-o",
                                        "/dev/null",
                                        "-e",
                                        "trace=write",
                                        "-e",
                                        "inject=write:delay_exit=300000:when=1"};
    for (const std::string& word :
         build.command("send-tool", {"--stop", "3000", "session", text})) {
      command.push_back(word);
    }
    Child stop(command);
    EXPECT_EQ(old_target.ask("wait 10000"), "kill");
    EXPECT_EQ(old_target.ask("close"), "closed");
    TargetTool successor(build, {text});
    ASSERT_EQ(successor.first_line(), "ready");
    EXPECT_EQ(parse(stop.read_line().value_or("(no line)")).what, "ended") << "round " << round;
    EXPECT_EQ(successor.ask("take"), "none");
  }
}

// Once a wait for a target's end has said it ended, however late the wait began, a new
// target of the text starts: a waiter that begins once the kill event's name is gone (each
// removal of the closing target made 200 ms late) finds a name that is free.
TEST(PosixWaitForEnd, AnEndSeenIsANameThatANewTargetTakes) {
  const Build& build = test_support::builds().front();
  for (int round = 0; round < 3; ++round) {
    const std::string text = test_support::unique_text("end-seen");
    Launch slow;
    slow.environment = {"DEDIVE_TEST_DELAY=unlink:200000"};
    TargetTool closing(build, {text}, slow, "target-tool-faults");
    ASSERT_EQ(closing.first_line(), "ready");
    closing.child.write_line("close");
    const std::string kill_fifo = test_support::event_path("VQ_KILL_EVENT_" + text);
    for (int tries = 0; tries < 2000 && access(kill_fifo.c_str(), F_OK) == 0; ++tries) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_NE(access(kill_fifo.c_str(), F_OK), 0) << "the close never removed the kill event";
    EXPECT_EQ(wait_once(build, "wait-for-end", 5000, text).what, "ended");
    TargetTool next(build, {text});
    EXPECT_EQ(next.first_line(), "ready") << "round " << round;
    EXPECT_EQ(closing.child.read_line(), "closed");
  }
}

// What stands under the kill event's name is told apart as the sender tells it.
TEST(PosixWaitForEnd, PlantedObjectsAreTheirErrors) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("planted");
  const std::string path = test_support::event_path("VQ_KILL_EVENT_" + text);
  std::ofstream(path) << "junk";
  EXPECT_EQ(wait_once(build, "wait-for-end", 1000, text).what,
            "error: something other than an event holds that name");
  std::remove(path.c_str());
  // A FIFO that nobody reads: a dead target's, which has ended.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(wait_once(build, "wait-for-end", 1000, text).what, "ended");
  std::remove(path.c_str());
}

}  // namespace
