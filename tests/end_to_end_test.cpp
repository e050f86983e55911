// The command against real target processes of each build: the event probe, which
// creates events under the literal names it is given and reports what was set, and the
// sample target.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using test_support::Build;
using test_support::Child;
using test_support::Outcome;

const std::string kill_base = "VQ_KILL_EVENT";
const std::string interrupt_base = "VQ_INTERRUPT_EVENT";

// What the probe reports: the pending sets of each event, in the order it was given them.
std::string probe_report(const std::string& kill_event, int kill_sets,
                         const std::string& interrupt_event, int interrupt_sets) {
  return kill_event + " " + std::to_string(kill_sets) + "\n" + interrupt_event + " " +
         std::to_string(interrupt_sets) + "\n";
}

// A fresh instance text, and an event probe of the build holding its two events.
struct ProbedInstance {
  ProbedInstance(const Build& build, const std::string& label, const std::string& rights = "")
      : text(test_support::unique_text(label)),
        kill_event(kill_base + "_" + text),
        interrupt_event(interrupt_base + "_" + text),
        probe(build.command("event-probe",
                            rights.empty()
                                ? std::vector<std::string>{kill_event, interrupt_event}
                                : std::vector<std::string>{rights, kill_event, interrupt_event})) {}

  // Asks the probe for its report, which ends it.
  void expect_report(int kill_sets, int interrupt_sets) {
    probe.write_line("report");
    EXPECT_EQ(probe.read_rest(),
              probe_report(kill_event, kill_sets, interrupt_event, interrupt_sets));
    EXPECT_EQ(probe.wait(), 0);
  }

  const std::string text;
  const std::string kill_event;
  const std::string interrupt_event;
  Child probe;
};

void expect_silent_success(const Outcome& outcome) {
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

struct SignalCase {
  std::string name;
  std::string signal_argument;
  bool kill;  // or else interrupt
};

const SignalCase signal_cases[] = {
    {"Kill", "9", true},
    {"KillAfterHyphen", "-9", true},
    {"TrailingText", "9x", true},
    {"LeadingZero", "09", true},
    {"PlusSign", "+9", true},
    {"HyphenAndPlus", "-+9", true},
    {"HyphenAndBlank", "- 9", true},
    {"Interrupt", "8", false},
    {"InterruptAfterHyphen", "-8", false},
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalArgument : public testing::TestWithParam<std::tuple<Build, SignalCase>> {};

TEST_P(SignalArgument, SetsItsEventAndOnlyIt) {
  const auto& [build, c] = GetParam();
  ProbedInstance instance(build, "signal");
  ASSERT_EQ(instance.probe.read_line(), "ready");

  expect_silent_success(
      test_support::run(build.command("dedive", {c.signal_argument, instance.text})));

  instance.expect_report(c.kill ? 1 : 0, c.kill ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Builds, SignalArgument,
                         testing::Combine(testing::ValuesIn(test_support::builds()),
                                          testing::ValuesIn(signal_cases)),
                         test_support::BuildAndCaseName());

struct InstanceCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string kill_event;
  std::string interrupt_event;
  bool kill;
};

// These names are fixed, so no other test may use them.
const InstanceCase instance_cases[] = {
    {"NoInstanceText", {"9"}, "VQ_KILL_EVENT", "VQ_INTERRUPT_EVENT", true},
    {"EmptyInstanceText", {"8", ""}, "VQ_KILL_EVENT_", "VQ_INTERRUPT_EVENT_", false},
    {"LettersAsWritten", {"-8", "abc"}, "VQ_KILL_EVENT_abc", "VQ_INTERRUPT_EVENT_abc", false},
    {"LeadingZeroKept", {"9", "042"}, "VQ_KILL_EVENT_042", "VQ_INTERRUPT_EVENT_042", true},
    {"BlanksAndWildcards",
     {"9", " a b*?"},
     "VQ_KILL_EVENT_ a b*?",
     "VQ_INTERRUPT_EVENT_ a b*?",
     true},
};

void PrintTo(const InstanceCase& c, std::ostream* os) { *os << c.name; }

class InstanceText : public testing::TestWithParam<std::tuple<Build, InstanceCase>> {};

TEST_P(InstanceText, ChoosesTheEventsOfThatInstance) {
  const auto& [build, c] = GetParam();
  // The same events with another suffix are not touched.
  const std::string other = test_support::unique_text("other");
  Child probe(build.command(
      "event-probe",
      {c.kill_event, c.interrupt_event, kill_base + "_" + other, interrupt_base + "_" + other}));
  ASSERT_EQ(probe.read_line(), "ready");

  expect_silent_success(test_support::run(build.command("dedive", c.arguments)));

  probe.write_line("report");
  EXPECT_EQ(probe.read_rest(),
            probe_report(c.kill_event, c.kill ? 1 : 0, c.interrupt_event, c.kill ? 0 : 1) +
                probe_report(kill_base + "_" + other, 0, interrupt_base + "_" + other, 0));
  EXPECT_EQ(probe.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, InstanceText,
                         testing::Combine(testing::ValuesIn(test_support::builds()),
                                          testing::ValuesIn(instance_cases)),
                         test_support::BuildAndCaseName());

class Event : public testing::TestWithParam<Build> {};

TEST_P(Event, SetsBeforeTheTargetWakesCountAsOne) {
  const Build& build = GetParam();
  ProbedInstance instance(build, "twice");
  ASSERT_EQ(instance.probe.read_line(), "ready");

  for (int i = 0; i < 3; ++i) {
    expect_silent_success(test_support::run(build.command("dedive", {"9", instance.text})));
  }
  expect_silent_success(test_support::run(build.command("dedive", {"8", instance.text})));

  instance.expect_report(1, 1);
}

TEST_P(Event, IsNotOpenedWithoutTheRightToSetIt) {
  const Build& build = GetParam();
  ProbedInstance instance(build, "read-only", "--read-only");
  ASSERT_EQ(instance.probe.read_line(), "ready");

  // Root may write anything here; another user may not.
  test_support::Launch launch;
  launch.as_nobody = build.launcher.empty() && geteuid() == 0;
  const Outcome outcome = test_support::run(build.command("dedive", {"9", instance.text}), launch);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, build.text("OpenEvent() failed!\n"));

  instance.expect_report(0, 0);
}

// Windows lets an event grant the right to set it and nothing more; dedive must ask
// for no other right. (A POSIX semaphore is always opened to read and write.)
class WindowsEvent : public testing::TestWithParam<Build> {};

TEST_P(WindowsEvent, OpensWithTheRightToSetItAlone) {
  const Build& build = GetParam();
  ProbedInstance instance(build, "set-only", "--set-only");
  ASSERT_EQ(instance.probe.read_line(), "ready");

  expect_silent_success(test_support::run(build.command("dedive", {"9", instance.text})));

  instance.expect_report(1, 0);
}

std::vector<Build> windows_builds() {
  std::vector<Build> list;
  for (const Build& build : test_support::builds()) {
    if (build.newline == "\r\n") {
      list.push_back(build);
    }
  }
  return list;
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsEvent, testing::ValuesIn(windows_builds()),
                         test_support::BuildName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsEvent);

// Any user may leave a file under a semaphore's name that is too short to hold one (here
// where glibc keeps them): dedive must report it as an event it cannot open, not die of
// SIGBUS.
TEST(PosixEvent, ReportsAFileTooShortForASemaphoreAsNotOpened) {
  const std::string folder = "/dev/shm";
  if (!std::ifstream(folder).good()) {
    GTEST_SKIP() << "no " << folder << " on this system";
  }
  const std::string instance_text = test_support::unique_text("short-file");
  const std::string path = folder + "/sem." + kill_base + "_" + instance_text;
  ASSERT_TRUE(std::ofstream(path).good()) << "cannot make " << path;

  const Outcome outcome =
      test_support::run(test_support::builds().front().command("dedive", {"9", instance_text}));
  std::remove(path.c_str());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "OpenEvent() failed!\n");
}

TEST_P(Event, SampleTargetReportsEachRequestAndEndsOnKill) {
  const Build& build = GetParam();
  const std::string instance_text = test_support::unique_text("sample");
  {
    Child target(build.command("dedive-target", {instance_text}));
    ASSERT_EQ(target.read_line(), "waiting on VQ_KILL_EVENT_" + instance_text +
                                      " and VQ_INTERRUPT_EVENT_" + instance_text);
    expect_silent_success(test_support::run(build.command("dedive", {"8", instance_text})));
    EXPECT_EQ(target.read_line(), "interrupt event set");
    expect_silent_success(test_support::run(build.command("dedive", {"-9", instance_text})));
    EXPECT_EQ(target.read_rest(), "kill event set\n");
    EXPECT_EQ(target.wait(), 0);
  }
  // It removed its events as it ended.
  EXPECT_EQ(test_support::run(build.command("dedive", {"9", instance_text})).status, 2);
}

TEST_P(Event, SampleTargetStoppedByTheSystemLeavesNoEventBehind) {
  const Build& build = GetParam();
  const std::string instance_text = test_support::unique_text("stopped");
  {
    Child target(build.command("dedive-target", {instance_text}));
    ASSERT_TRUE(target.read_line().has_value());
    Child second(build.command("dedive-target", {instance_text}));
    EXPECT_EQ(second.read_rest(), "") << "a second target took the same names";
    EXPECT_EQ(second.wait(), 2);
  }  // the target is sent SIGTERM here
  EXPECT_EQ(test_support::run(build.command("dedive", {"9", instance_text})).status, 2);
}

TEST_P(Event, ManySendersAtOnceAllSucceed) {
  const Build& build = GetParam();
  const std::string instance_text = test_support::unique_text("many");
  Child target(build.command("dedive-target", {instance_text}));
  ASSERT_TRUE(target.read_line().has_value());

  const std::vector<std::vector<std::string>> senders(
      64, build.command("dedive", {"8", instance_text}));
  for (const Outcome& outcome : test_support::run_together(senders)) {
    expect_silent_success(outcome);
  }
  EXPECT_EQ(target.read_line(), "interrupt event set");

  expect_silent_success(test_support::run(build.command("dedive", {"9", instance_text})));
  // Sets at the same moment may be seen as one request or as several, and nothing else.
  std::string rest = target.read_rest();
  const std::string interrupt = "interrupt event set\n";
  while (rest.compare(0, interrupt.size(), interrupt) == 0) {
    rest.erase(0, interrupt.size());
  }
  EXPECT_EQ(rest, "kill event set\n");
  EXPECT_EQ(target.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, Event, testing::ValuesIn(test_support::builds()),
                         test_support::BuildName());

}  // namespace
