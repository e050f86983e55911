// The target library of each build, in target-tool, against the command of the same build.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using test_support::Build;
using test_support::Child;
using test_support::dedive;
using test_support::event_path;
using test_support::Launch;

const std::string taken = "error: event name taken by another process";
const std::string invalid = "error: invalid argument";
const std::string too_long_line = "error: instance text too long for an event name";

// What target-tool says of a system call that failed with the error.
std::string failed_with(long error) {
  return "error: system call failed (system error " + std::to_string(error) + ")";
}

const std::string kill_base = "VQ_KILL_EVENT_";
const std::string interrupt_base = "VQ_INTERRUPT_EVENT_";

// A target-tool (or target-tool-faults), asked one line at a time.
struct Tool {
  Tool(const Build& build, const std::vector<std::string>& arguments,
       const test_support::Launch& launch = {}, const std::string& program = "target-tool")
      : child(build.command(program, arguments), launch) {}

  std::string ask(const std::string& line) {
    child.write_line(line);
    return child.read_line().value_or("(no answer)");
  }
  std::string first_line() { return child.read_line().value_or("(no line)"); }

  Child child;
};

// What stands in the POSIX event folder under the events of the text, or under a private
// name of one of the processes.
std::vector<std::string> names_left(const std::string& text, const std::vector<pid_t>& pids = {}) {
  std::vector<std::string> left;
  const std::string folder = event_path("").substr(0, event_path("").rfind('/') + 1);
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) {
    ADD_FAILURE() << "cannot list " << folder;
    return left;
  }
  std::vector<std::string> prefixes = {"event." + kill_base, "event." + interrupt_base};
  for (std::string& prefix : prefixes) {
    prefix += text;
  }
  for (const pid_t pid : pids) {
    prefixes.push_back(".dedive-new." + std::to_string(pid) + ".");
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    bool theirs = name == prefixes[0] || name == prefixes[1];
    for (std::size_t i = 2; i < prefixes.size(); ++i) {
      theirs = theirs || name.rfind(prefixes[i], 0) == 0;
    }
    if (theirs) {
      left.push_back(name);
    }
  }
  closedir(listing);
  return left;
}

void remove_events(const std::string& text) {
  for (const std::string& base : {kill_base, interrupt_base}) {
    std::remove(event_path(base + text).c_str());
  }
}

// A process that the test ends, whatever happens to the test.
struct Reaped {
  explicit Reaped(pid_t pid_) : pid(pid_) {}
  ~Reaped() {
    if (pid > 0) {
      kill(pid, SIGKILL);
    }
  }
  Reaped(const Reaped&) = delete;
  Reaped& operator=(const Reaped&) = delete;
  pid_t pid;
};

// The pid in a "child PID ..." line, or 0.
pid_t child_pid(const std::string& line) {
  return line.rfind("child ", 0) == 0 ? static_cast<pid_t>(std::stol(line.substr(6))) : 0;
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

// One event-loop contract on every platform: a waitable is ready while a request is
// pending, looking at it takes nothing, and take takes each request once, kill first.
TEST_P(TargetLibrary, WaitablesStayReadyUntilTaken) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("waitable");
  Tool tool(build, {text});
  ASSERT_EQ(tool.first_line(), "ready");
  EXPECT_EQ(tool.ask("pending"), "none");
  EXPECT_EQ(dedive(build, "8", text), 0);
  EXPECT_EQ(dedive(build, "9", text), 0);
  EXPECT_EQ(tool.ask("pending"), "kill interrupt");
  EXPECT_EQ(tool.ask("pending"), "kill interrupt") << "looking at a waitable took its request";
  EXPECT_EQ(tool.ask("take"), "kill");
  EXPECT_EQ(tool.ask("pending"), "interrupt");
  EXPECT_EQ(tool.ask("take"), "interrupt");
  EXPECT_EQ(tool.ask("pending"), "none");
  EXPECT_EQ(tool.ask("take"), "none");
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

// A child that outlived its target would otherwise keep a dead target's event alive: the
// child lives on, and dedive runs while it does.
TEST_P(TargetLibrary, ChildrenDoNotInheritTheEvents) {
  const Build& build = GetParam();
  const std::string text = test_support::unique_text("inherit");
  Tool tool(build, {text});
  ASSERT_EQ(tool.first_line(), "ready");
  const std::string started = tool.ask("child");
  ASSERT_EQ(started.rfind("child ", 0), 0U) << started;
  // Under Wine the child's pid is a Windows one: it ends by itself.
  const Reaped child(build.launcher.empty() ? child_pid(started) : 0);
  kill(tool.child.pid(), SIGKILL);
  tool.child.wait();
  if (child.pid > 0) {
    ASSERT_EQ(kill(child.pid, 0), 0) << "the child ended before dedive ran";
  }
  EXPECT_EQ(dedive(build, "9", text), 2);
  EXPECT_EQ(dedive(build, "8", text), 2);
  if (build.launcher.empty()) {
    remove_events(text);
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
  for (const std::string text : {"a/b", "a\\b", "\\"}) {
    Tool refused(build, {text});
    EXPECT_EQ(refused.first_line(), invalid) << text;
  }
  Tool too_long(build, {std::string(1010, 'x')});
  EXPECT_EQ(too_long.first_line(), too_long_line);
}

// The longest instance text that dedive can reach on each platform is accepted, and set by
// dedive; one more character is refused. On POSIX the interrupt event's file name,
// "event.VQ_INTERRUPT_EVENT_" and the text, has NAME_MAX (255) bytes at most; on Windows
// its name has fewer than MAX_PATH (260) characters.
TEST_P(TargetLibrary, LongestInstanceTextIsReachable) {
  const Build& build = GetParam();
  const std::size_t longest = build.launcher.empty() ? 230 : 240;
  const std::string label = test_support::unique_text("long");
  const std::string text = std::string(longest - label.size(), 'x') + label;
  if (build.launcher.empty()) {
    // where a killed target's FIFOs stand, which are replaced
    for (const std::string& base : {kill_base, interrupt_base}) {
      ASSERT_EQ(mkfifo(event_path(base + text).c_str(), 0600), 0);
    }
  }
  {
    Tool tool(build, {text});
    ASSERT_EQ(tool.first_line(), "ready");
    EXPECT_EQ(dedive(build, "9", text), 0);
    EXPECT_EQ(dedive(build, "8", text), 0);
    EXPECT_EQ(tool.ask("take"), "kill");
    EXPECT_EQ(tool.ask("take"), "interrupt");
  }
  Tool refused(build, {"y" + text});
  EXPECT_EQ(refused.first_line(), too_long_line);
}

// Several targets of one instance started at the same moment, again and again: exactly one
// becomes the target, and dedive reaches it; the others are refused, and nothing is left.
// On POSIX also where a killed target's FIFOs stand, and with the window between making a
// FIFO and opening it made wide.
struct RaceCase {
  std::string program;
  std::vector<std::string> environment;
  bool stale;
};

void race_creators(const Build& build, const RaceCase& race, int creators,
                   std::chrono::seconds bound, int most_rounds) {
  test_support::Launch launch;
  launch.environment = race.environment;
  const auto end = std::chrono::steady_clock::now() + bound;
  int rounds = 0;
  for (; rounds < most_rounds && std::chrono::steady_clock::now() < end; ++rounds) {
    const std::string text = test_support::unique_text("race");
    if (race.stale) {
      for (const std::string& base : {kill_base, interrupt_base}) {
        ASSERT_EQ(mkfifo(event_path(base + text).c_str(), 0600), 0);
      }
    }
    std::vector<std::unique_ptr<Tool>> tools;
    std::vector<pid_t> pids;
    for (int i = 0; i < creators; ++i) {
      tools.push_back(std::make_unique<Tool>(build, std::vector<std::string>{"--go", text}, launch,
                                             race.program));
      pids.push_back(tools.back()->child.pid());
    }
    for (const auto& tool : tools) {
      tool->child.write_line("go");
    }
    Tool* target = nullptr;
    int refused = 0;
    for (const auto& tool : tools) {
      const std::string line = tool->first_line();
      if (line == "ready") {
        ASSERT_EQ(target, nullptr) << "two targets of one instance, round " << rounds;
        target = tool.get();
      } else {
        EXPECT_EQ(line, taken);
        ++refused;
      }
    }
    ASSERT_NE(target, nullptr) << "no target, round " << rounds;
    EXPECT_EQ(refused, creators - 1);
    ASSERT_EQ(dedive(build, "9", text), 0) << "the target is not reachable, round " << rounds;
    ASSERT_EQ(dedive(build, "8", text), 0) << "round " << rounds;
    EXPECT_EQ(target->ask("take"), "kill");
    EXPECT_EQ(target->ask("take"), "interrupt");
    EXPECT_EQ(target->ask("close"), "closed");
    tools.clear();
    if (build.launcher.empty()) {
      EXPECT_EQ(names_left(text, pids), std::vector<std::string>{}) << "round " << rounds;
    }
  }
  std::printf("%d rounds of %d creators\n", rounds, creators);
}

TEST_P(TargetLibrary, ManyCreatorsAtOnceMakeOneTarget) {
  const Build& build = GetParam();
  if (build.launcher.empty()) {
    race_creators(build, {"target-tool", {}, false}, 8, std::chrono::seconds(3), 100);
  } else {
    race_creators(build, {"target-tool", {}, false}, 4, std::chrono::seconds(20), 5);
  }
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

// Racing creators where a killed target's FIFOs stand, and with the moment between making a
// FIFO and opening it made long.
TEST(PosixTargetLibrary, ManyCreatorsAtOnceMakeOneTarget) {
  const Build& build = test_support::builds().front();
  const std::vector<std::string> slow_open = {"DEDIVE_TEST_DELAY=mkfifo:20000"};
  for (const RaceCase& race :
       {RaceCase{"target-tool", {}, true}, RaceCase{"target-tool-faults", slow_open, false},
        RaceCase{"target-tool-faults", slow_open, true}}) {
    SCOPED_TRACE(race.program + (race.stale ? " stale" : "") +
                 (race.environment.empty() ? "" : " slow"));
    race_creators(build, race, 8, std::chrono::seconds(3), 100);
  }
}

// Each system call that the library makes, failed in turn: the error and the system's
// error come back, and no name, private name or descriptor is left.
TEST(PosixTargetLibrary, FailingSystemCallsLeaveNothingBehind) {
  const Build& build = test_support::builds().front();
  struct Case {
    std::string fault;    // CALL:N:ERRNO
    bool stale;           // the events' names hold FIFOs that a killed target left
    std::string command;  // asked once the target is ready, or none
    std::string answer;   // the first line, or the answer to the command
  };
  const std::string eio = failed_with(EIO);
  const Case cases[] = {
      // making the kill event's FIFO, then the interrupt event's
      {"getrandom:1:5", false, "", eio},
      {"mkfifo:1:5", false, "", eio},
      {"chmod:1:5", false, "", eio},
      {"open:1:5", false, "", eio},
      {"fstat:1:5", false, "", eio},
      {"flock:1:37", false, "", failed_with(37)},
      {"open:2:24", false, "", failed_with(24)},
      {"link:1:28", false, "", failed_with(28)},
      {"mkfifo:2:5", false, "", eio},
      {"open:3:5", false, "", eio},
      {"link:2:5", false, "", eio},
      {"calloc:1:12", false, "", "error: out of memory"},
      // a private name that someone else took first: another is chosen
      {"mkfifo:1:17", false, "", "ready"},
      // replacing a stale FIFO: the probe (with no descriptor left), the lock, the move
      {"open:3:24", true, "", failed_with(24)},
      {"open:4:5", true, "", eio},
      {"fstat:2:5", true, "", eio},
      {"flock:2:37", true, "", failed_with(37)},
      {"lstat:1:5", true, "", eio},
      {"rename:1:5", true, "", eio},
      // taking and waiting
      {"read:1:5", false, "take", eio},
      {"poll:1:4", false, "wait 10000", "error: interrupted by a signal"},
      {"poll:1:12", false, "wait 10000", failed_with(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault + (c.stale ? " stale" : ""));
    const std::string text = test_support::unique_text("fault");
    std::vector<ino_t> planted;
    if (c.stale) {
      for (const std::string& base : {kill_base, interrupt_base}) {
        const std::string path = event_path(base + text);
        struct stat made {};
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        ASSERT_EQ(lstat(path.c_str(), &made), 0);
        planted.push_back(made.st_ino);
      }
    }
    Launch launch;
    launch.environment = {"DEDIVE_TEST_FAULT=" + c.fault};
    Tool tool(build, {text}, launch, "target-tool-faults");
    const pid_t pid = tool.child.pid();
    if (c.command.empty()) {
      EXPECT_EQ(tool.first_line(), c.answer);
    } else {
      ASSERT_EQ(tool.first_line(), "ready");
      EXPECT_EQ(tool.ask(c.command), c.answer);
    }
    if (c.answer.rfind("error", 0) == 0 && c.command.empty()) {
      EXPECT_EQ(tool.child.wait(), 2);
      EXPECT_EQ(tool.child.read_rest(), "");  // no "leaked N descriptors"
    } else {
      EXPECT_EQ(tool.ask("close"), "closed");
    }
    if (c.stale) {
      // The killed target's FIFOs, untouched, and still no event.
      for (std::size_t i = 0; i < planted.size(); ++i) {
        struct stat named {};
        const std::string path = event_path((i == 0 ? kill_base : interrupt_base) + text);
        EXPECT_EQ(lstat(path.c_str(), &named), 0);
        EXPECT_EQ(named.st_ino, planted[i]);
      }
      EXPECT_EQ(dedive(build, "9", text), 2);
      remove_events(text);
    }
    EXPECT_EQ(names_left(text, {pid}), std::vector<std::string>{});
  }
}

// A create killed half-way leaves its private name; the next create of this user, of any
// instance, removes it. A private name of a process that still runs is left alone.
TEST(PosixTargetLibrary, NextCreateRemovesWhatAKilledCreateLeft) {
  const Build& build = test_support::builds().front();
  Launch slow;
  slow.environment = {"DEDIVE_TEST_DELAY=mkfifo:1000000"};
  Tool killed(build, {test_support::unique_text("killed-create")}, slow, "target-tool-faults");
  const pid_t pid = killed.child.pid();
  std::vector<std::string> left;
  for (int tries = 0; tries < 1000 && left.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    left = names_left("", {pid});
  }
  ASSERT_EQ(left.size(), 1U) << "no private name made";
  Tool running(build, {test_support::unique_text("running-create")}, slow, "target-tool-faults");
  const pid_t running_pid = running.child.pid();
  for (int tries = 0; tries < 1000 && names_left("", {running_pid}).empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  killed.child.wait();
  ASSERT_EQ(names_left("", {pid}), left) << "the killed create's private name went by itself";

  Tool next(build, {test_support::unique_text("next-create")});
  ASSERT_EQ(next.first_line(), "ready");
  EXPECT_EQ(names_left("", {pid}), std::vector<std::string>{});
  EXPECT_EQ(names_left("", {running_pid}).size(), 1U) << "a running create's name was removed";
}

// Another user's target, under umasks that would take the owner's own rights: the FIFOs
// have exactly the mode asked for, and dedive of that user sets them.
TEST(PosixTargetLibrary, CreatesAsAnotherUserWhateverTheUmask) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run the target as another user";
  }
  const Build& build = test_support::builds().front();
  Launch other_user;
  other_user.as_nobody = true;
  for (const mode_t mask : {0000, 0022, 0077, 0277, 0777}) {
    for (const mode_t mode : {0600, 0620}) {
      SCOPED_TRACE(std::to_string(mask) + " " + std::to_string(mode));
      const std::string text = test_support::unique_text("umask");
      const mode_t old_mask = umask(mask);
      // Static, so that the other user need not read the build's folders.
      Tool tool(build, {"--mode", mode == 0600 ? "0" : "0620", text}, other_user,
                "target-tool-faults");
      umask(old_mask);
      ASSERT_EQ(tool.first_line(), "ready");
      for (const std::string& base : {kill_base, interrupt_base}) {
        struct stat named {};
        ASSERT_EQ(lstat(event_path(base + text).c_str(), &named), 0);
        EXPECT_EQ(named.st_mode & 07777, mode);
        EXPECT_EQ(named.st_uid, 65534U);
      }
      EXPECT_EQ(dedive(build, "9", text, other_user), 0);
      EXPECT_EQ(dedive(build, "8", text), 0);
      EXPECT_EQ(tool.ask("take"), "kill");
      EXPECT_EQ(tool.ask("take"), "interrupt");
      EXPECT_EQ(tool.ask("close"), "closed");
      EXPECT_EQ(names_left(text), std::vector<std::string>{});
    }
  }
}

// A child made by fork, which closes its copy at once as the header says: the parent's
// events keep working, and once the parent is killed they end although the child lives.
TEST(PosixTargetLibrary, ForkedChildThatClosesItsCopyLeavesTheEventsToTheParent) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("fork");
  Tool tool(build, {text});
  ASSERT_EQ(tool.first_line(), "ready");
  const std::string forked = tool.ask("fork");
  const Reaped child(child_pid(forked));
  ASSERT_GT(child.pid, 0) << forked;
  // What the child's take gave: the handle is the parent's.
  EXPECT_EQ(forked.substr(forked.find(" error: ") + 1),
            "error: target used in a process that did not create it");

  EXPECT_EQ(dedive(build, "9", text), 0);
  EXPECT_EQ(tool.ask("take"), "kill");
  kill(tool.child.pid(), SIGKILL);
  tool.child.wait();
  ASSERT_EQ(kill(child.pid, 0), 0) << "the child ended before dedive ran";
  EXPECT_EQ(dedive(build, "9", text), 2);
  EXPECT_EQ(dedive(build, "8", text), 2);

  Tool again(build, {text});
  EXPECT_EQ(again.first_line(), "ready");
  EXPECT_EQ(again.ask("close"), "closed");
  EXPECT_EQ(names_left(text), std::vector<std::string>{});
}

// A timed wait never ends before its time, wherever in a millisecond it starts, and keeps
// its time with the clock anywhere in its range.
TEST(PosixTargetLibrary, TimedWaitsNeverEndEarly) {
  const Build& build = test_support::builds().front();
  {
    Tool tool(build, {test_support::unique_text("early")});
    ASSERT_EQ(tool.first_line(), "ready");
    EXPECT_EQ(tool.ask("waits 400 1"), "early 0");
    EXPECT_EQ(tool.ask("waits 20 25"), "early 0");
  }
  // 2^62 seconds: milliseconds or nanoseconds since boot overflow 64 bits, as milliseconds
  // in a 32-bit long do after 25 days.
  for (const std::string start : {"4611686018427387904", "9223372036854775000"}) {
    SCOPED_TRACE(start);
    Launch launch;
    launch.environment = {"DEDIVE_TEST_CLOCK_START=" + start};
    const std::string text = test_support::unique_text("clock");
    Tool tool(build, {text}, launch, "target-tool-faults");
    ASSERT_EQ(tool.first_line(), "ready");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(tool.ask("wait 200"), "none");
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_EQ(tool.ask("waits 20 10"), "early 0");
  }
  // A time-out past the end of the clock's range waits without end.
  Launch launch;
  launch.environment = {"DEDIVE_TEST_CLOCK_START=9223372036854775000"};
  const std::string text = test_support::unique_text("clock");
  Tool tool(build, {text}, launch, "target-tool-faults");
  ASSERT_EQ(tool.first_line(), "ready");
  tool.child.write_line("wait 1000000");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(dedive(build, "9", text), 0);
  EXPECT_EQ(tool.child.read_line(), "kill");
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

// Each system call that the library makes on Windows, failed in turn: the error and
// GetLastError() come back, no handle is left open, and no event is left.
TEST_P(WindowsTargetLibrary, FailingSystemCallsLeaveNothingBehind) {
  const Build& build = GetParam();
  struct Case {
    std::string fault;    // CALL:N:ERROR
    std::string command;  // asked once the target is ready, or none
    std::string answer;   // the first line, or the answer to the command
  };
  const Case cases[] = {
      // the default security descriptor: this user's SID
      {"OpenProcessToken:1:5", "", failed_with(5)},
      {"GetTokenInformation:1:5", "", failed_with(5)},
      {"ConvertSidToStringSidA:1:8", "", failed_with(8)},
      {"ConvertStringSecurityDescriptorToSecurityDescriptorA:1:8", "", failed_with(8)},
      // the kill event, then the interrupt event
      {"CreateEventW:1:1450", "", failed_with(1450)},
      {"CreateEventW:2:1450", "", failed_with(1450)},
      {"WaitForMultipleObjects:1:6", "take", failed_with(6)},
      {"WaitForMultipleObjects:1:6", "wait 10000", failed_with(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string text = test_support::unique_text("fault");
    Launch launch;
    launch.environment = {"DEDIVE_TEST_FAULT=" + c.fault};
    Tool tool(build, {text}, launch, "target-tool-faults");
    if (c.command.empty()) {
      EXPECT_EQ(tool.first_line(), c.answer);
      // While the tool lives on, no handle it left open keeps an event alive.
      EXPECT_EQ(dedive(build, "9", text), 2);
      EXPECT_EQ(dedive(build, "8", text), 2);
      EXPECT_EQ(tool.child.wait(), 2);
      EXPECT_EQ(tool.child.read_rest(), "");
    } else {
      ASSERT_EQ(tool.first_line(), "ready");
      EXPECT_EQ(tool.ask(c.command), c.answer);
      EXPECT_EQ(tool.ask("close"), "closed");
      EXPECT_EQ(dedive(build, "9", text), 2);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsTargetLibrary,
                         testing::ValuesIn(test_support::windows_builds()),
                         test_support::BuildName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsTargetLibrary);

}  // namespace
