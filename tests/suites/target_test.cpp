// The target library of each build, in target-tool, against the command of the same build.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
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
using Tool = test_support::TargetTool;

// The POSIX names of the text's target: its two events and its lock.
std::vector<std::string> target_paths(const std::string& text) {
  return {event_path(kill_base + text), event_path(interrupt_base + text),
          test_support::lock_path(kill_base + text)};
}

// Which of them stand in the event folder.
std::vector<std::string> names_left(const std::string& text) {
  std::vector<std::string> left;
  for (const std::string& path : target_paths(text)) {
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0) {
      left.push_back(path.substr(path.rfind('/') + 1));
    }
  }
  return left;
}

void remove_events(const std::string& text) {
  for (const std::string& path : target_paths(text)) {
    std::remove(path.c_str());
  }
}

// The next target of the text starts at once, is the one that dedive reaches, and leaves
// nothing when it closes.
void expect_next_target_works(const Build& build, const std::string& text) {
  Tool next(build, {text});
  ASSERT_EQ(next.first_line(), "ready");
  EXPECT_EQ(dedive(build, "9", text), 0);
  EXPECT_EQ(next.ask("take"), "kill");
  EXPECT_EQ(next.ask("close"), "closed");
  EXPECT_EQ(names_left(text), std::vector<std::string>{});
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

// Another process that may set the events sets them and takes the set back at once, again and
// again, while the target waits, without end or with a long time-out: the wait never ends
// with nothing before its time.
TEST_P(TargetLibrary, WaitOutlastsSetsTakenBack) {
  const Build& build = GetParam();
  for (const std::string wait : {"wait -1", "wait 60000"}) {
    SCOPED_TRACE(wait);
    const std::string text = test_support::unique_text("pulsed");
    Tool tool(build, {text});
    ASSERT_EQ(tool.first_line(), "ready");
    tool.child.write_line(wait);
    const test_support::Outcome pulsed =
        test_support::run(build.command("send-tool", {"--pulse", "500", "9", text}));
    EXPECT_EQ(pulsed.out.rfind("pulsed ", 0), 0U) << pulsed.out;
    EXPECT_NE(pulsed.out.rfind("pulsed 0", 0), 0U) << "it never pulsed";
    EXPECT_EQ(dedive(build, "8", text), 0);
    // A set that it caught before it was taken back is a request; none is never one.
    const std::optional<std::string> answer = tool.child.read_line();
    ASSERT_TRUE(answer == "kill" || answer == "interrupt") << answer.value_or("(no answer)");
    if (answer == "kill") {
      EXPECT_EQ(tool.ask("take"), "interrupt");
    }
  }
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
    tools.reserve(static_cast<std::size_t>(creators));
    for (int i = 0; i < creators; ++i) {
      tools.push_back(std::make_unique<Tool>(build, std::vector<std::string>{"--go", text}, launch,
                                             race.program));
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
      EXPECT_EQ(names_left(text), std::vector<std::string>{}) << "round " << rounds;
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

// Who may set the events: on POSIX by mode, whatever the umask. The target runs as nobody,
// and dedive as a third user, of nobody's group or of another, so that neither the owner's
// rights nor root's stand in for the ones the mode grants.
TEST(PosixTargetLibrary, SetsItsModeWhateverTheUmask) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run the target and dedive as two other users";
  }
  const Build& build = test_support::builds().front();
  Launch owner;
  owner.as_nobody = true;
  Launch same_group;  // a user of nobody's group
  same_group.as_nobody = true;
  same_group.user = 65533;
  Launch stranger = same_group;  // and of another group
  stranger.group = 65533;
  struct Case {
    std::string mode;  // target-tool's --mode
    int group_status;  // of dedive run by the user of nobody's group
    int other_status;  // of dedive run by the stranger
  };
  for (const mode_t mask : {0000, 0022, 0077, 0277, 0777}) {
    for (const Case& c : {Case{"0", 2, 2}, Case{"0620", 0, 2}, Case{"0602", 2, 0}}) {
      SCOPED_TRACE(std::to_string(mask) + " " + c.mode);
      const std::string text = test_support::unique_text("mode");
      const mode_t old_mask = umask(mask);  // inherited by the tool
      Tool tool(build, {"--mode", c.mode, text}, owner, "target-tool-faults");
      umask(old_mask);
      ASSERT_EQ(tool.first_line(), "ready");
      EXPECT_EQ(dedive(build, "8", text, same_group), c.group_status);
      EXPECT_EQ(tool.ask("take"), c.group_status == 0 ? "interrupt" : "none");
      EXPECT_EQ(dedive(build, "9", text, stranger), c.other_status);
      EXPECT_EQ(tool.ask("take"), c.other_status == 0 ? "kill" : "none");
      EXPECT_EQ(tool.ask("close"), "closed");
    }
  }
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

// What stands under the lock file's name: only a regular file of this user's is a lock; all
// else takes the name and is left as it is, a link's target too. One of this user's that the
// umask left unreadable is made readable again.
TEST(PosixTargetLibrary, TakesOnlyItsOwnFileForALock) {
  const Build& build = test_support::builds().front();
  struct Case {
    std::string what;
    std::string first_line;
  };
  for (const Case& c :
       {Case{"link", taken}, Case{"directory", taken}, Case{"fifo", taken}, Case{"socket", taken},
        Case{"another user's file", taken}, Case{"unreadable own file", "ready"}}) {
    SCOPED_TRACE(c.what);
    const std::string text = test_support::unique_text("lock-name");
    const std::string lock = target_paths(text)[2];
    const std::string aim = event_path("aim-" + text);
    int socket_fd = -1;
    // Whatever was planted goes when the case ends, also when an assertion ends it early:
    // another user's file would stay, since no clean-up of this user's removes it.
    struct Planted {
      const std::string& lock;
      const std::string& aim;
      const std::string& text;
      const int& socket_fd;
      ~Planted() {
        if (rmdir(lock.c_str()) != 0) {
          std::remove(lock.c_str());
        }
        std::remove(aim.c_str());
        remove_events(text);
        if (socket_fd >= 0) {
          close(socket_fd);
        }
      }
    } planted{lock, aim, text, socket_fd};
    if (c.what == "link") {
      std::ofstream(aim) << "left alone";
      ASSERT_EQ(symlink(aim.c_str(), lock.c_str()), 0);
    } else if (c.what == "directory") {
      ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
    } else if (c.what == "fifo") {
      ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    } else if (c.what == "socket") {
      socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(lock.size(), sizeof address.sun_path);
      lock.copy(address.sun_path, lock.size());
      ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } else {
      std::ofstream(lock).put('\0');
      if (c.what == "another user's file") {
        if (geteuid() != 0) {
          continue;  // needs root, to give it to another user
        }
        ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(lock.c_str(), 0666), 0);
      } else {
        ASSERT_EQ(chmod(lock.c_str(), 0), 0);  // as a target under umask 0777 left it
        if (geteuid() == 0) {
          ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);  // root could open it anyway
        }
      }
    }
    struct stat before {};
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);
    {
      // The lock file's owner, as another user where the test can be (statically linked, so
      // that that user need not read the build's folders).
      Launch owner;
      owner.as_nobody = geteuid() == 0 && c.what == "unreadable own file";
      Tool tool(build, {text}, owner, owner.as_nobody ? "target-tool-faults" : "target-tool");
      EXPECT_EQ(tool.first_line(), c.first_line);
      if (c.first_line == "ready") {
        struct stat locked {};
        ASSERT_EQ(lstat(lock.c_str(), &locked), 0);
        EXPECT_EQ(locked.st_mode & 07777, 0600U);
        EXPECT_EQ(dedive(build, "9", text), 0);
        EXPECT_EQ(tool.ask("take"), "kill");
        EXPECT_EQ(tool.ask("close"), "closed");
        EXPECT_EQ(names_left(text), std::vector<std::string>{});
        continue;
      }
    }
    struct stat after {};
    ASSERT_EQ(lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(names_left(text), std::vector<std::string>{lock.substr(lock.rfind('/') + 1)});
    if (c.what == "link") {
      std::ifstream aimed(aim);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aimed), {}), "left alone");
    }
  }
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
// error come back, and no name or descriptor is left; a dead target's FIFOs are left as they
// were, or removed, never left half replaced.
TEST(PosixTargetLibrary, FailingSystemCallsLeaveNothingBehind) {
  const Build& build = test_support::builds().front();
  struct Case {
    std::string fault;    // CALL:N:ERRNO
    std::string command;  // asked once the target is ready, or none
    std::string answer;   // the first line, or the answer to the command
    bool stale;           // the events' names hold FIFOs that a killed target left
    bool lock_left;       // the lock file stays: made, but not known to be this process's
  };
  const std::string eio = failed_with(EIO);
  const Case cases[] = {
      // the target, its claim, the kill event and the interrupt event
      {"calloc:1:12", "", "error: out of memory", false, false},
      {"calloc:2:12", "", "error: out of memory", false, false},
      {"calloc:3:12", "", "error: out of memory", false, false},
      {"calloc:4:12", "", "error: out of memory", false, false},
      // the lock: its file, what it is, the lock itself, whether it still stands there
      {"open:1:24", "", failed_with(24), false, false},
      {"fstat:1:5", "", eio, false, true},
      {"flock:1:37", "", failed_with(37), false, true},
      {"lstat:1:5", "", "ready", false, false},  // taken for a removed file: tried again
      // making the kill event's FIFO (the look at what was made, its mode), then the
      // interrupt event's; then opening each
      {"mkfifo:1:5", "", eio, false, false},
      {"lstat:2:5", "", eio, false, false},
      {"chmod:1:5", "", eio, false, false},
      {"mkfifo:2:28", "", failed_with(28), false, false},
      {"lstat:3:5", "", eio, false, false},
      {"chmod:2:5", "", eio, false, false},
      {"open:2:24", "", failed_with(24), false, false},
      {"fstat:2:5", "", eio, false, false},
      {"open:3:5", "", eio, false, false},
      {"fstat:3:5", "", eio, false, false},
      // a name that someone else took first, gone when looked at: made again
      {"mkfifo:1:17", "", "ready", false, false},
      // replacing a dead target's FIFO: the look, the probe for a reader, the private name,
      // the FIFO made there, the look at it, its mode, and the rename over the dead one's;
      // then the same for the interrupt event's
      {"lstat:2:5", "", eio, true, false},
      {"open:2:24", "", failed_with(24), true, false},
      {"getrandom:1:5", "", eio, true, false},
      {"mkfifo:2:5", "", eio, true, false},
      {"lstat:3:5", "", eio, true, false},
      {"chmod:1:5", "", eio, true, false},
      {"rename:1:5", "", eio, true, false},
      {"rename:2:5", "", eio, true, false},
      {"open:5:24", "", failed_with(24), true, false},
      // taking and waiting
      {"read:1:5", "take", eio, false, false},
      {"poll:1:4", "wait 10000", "error: interrupted by a signal", false, false},
      {"poll:1:12", "wait 10000", failed_with(12), false, false},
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
    if (c.command.empty()) {
      EXPECT_EQ(tool.first_line(), c.answer);
    } else {
      ASSERT_EQ(tool.first_line(), "ready");
      EXPECT_EQ(tool.ask(c.command), c.answer);
    }
    if (c.answer.rfind("error", 0) == 0 && c.command.empty()) {
      EXPECT_EQ(dedive(build, "9", text), 2);
      EXPECT_EQ(dedive(build, "8", text), 2);
      EXPECT_EQ(tool.child.wait(), 2);
      EXPECT_EQ(tool.child.read_rest(), "");  // no "leaked N descriptors"
    } else {
      EXPECT_EQ(tool.ask("close"), "closed");
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < planted.size(); ++i) {
      const std::string path = target_paths(text)[i];
      struct stat named {};
      if (lstat(path.c_str(), &named) == 0) {
        EXPECT_EQ(named.st_ino, planted[i]) << path << " is not the dead target's FIFO";
        expected.push_back(path.substr(path.rfind('/') + 1));
      }
    }
    if (c.lock_left) {
      const std::string lock = target_paths(text)[2];
      expected.push_back(lock.substr(lock.rfind('/') + 1));
    }
    EXPECT_EQ(names_left(text), expected);
    remove_events(text);
  }
}

// A create killed at any step leaves nothing that keeps the next create of its instance text
// from succeeding at once, and that target's close leaves nothing at all.
TEST(PosixTargetLibrary, CreateKilledAtAnyStepLeavesNothingInTheWay) {
  const Build& build = test_support::builds().front();
  struct Case {
    std::string delay;  // CALL:US, so that the create is caught in that call
    int shown_by;       // which of target_paths shows, by standing there, that it got so far
    bool stale;         // a dead target's FIFOs stand there first, and so shown by being replaced
  };
  for (const Case& c : {Case{"open:500000", 2, false}, Case{"flock:500000", 2, false},
                        Case{"mkfifo:500000", 0, false}, Case{"mkfifo:500000", 1, false},
                        Case{"rename:500000", 0, true}, Case{"rename:500000", 1, true}}) {
    SCOPED_TRACE(c.delay + " " + std::to_string(c.shown_by) + (c.stale ? " stale" : ""));
    const std::string text = test_support::unique_text("killed-create");
    const std::string shown = target_paths(text)[static_cast<std::size_t>(c.shown_by)];
    ino_t planted = 0;
    if (c.stale) {
      for (const std::string& base : {kill_base, interrupt_base}) {
        ASSERT_EQ(mkfifo(event_path(base + text).c_str(), 0600), 0);
      }
      struct stat made {};
      ASSERT_EQ(lstat(shown.c_str(), &made), 0);
      planted = made.st_ino;
    }
    Launch slow;
    slow.environment = {"DEDIVE_TEST_DELAY=" + c.delay};
    Tool killed(build, {text}, slow, "target-tool-faults");
    const auto got_there = [&] {
      struct stat named {};
      const bool stands = lstat(shown.c_str(), &named) == 0;
      return c.stale ? stands && named.st_ino != planted : stands;
    };
    for (int tries = 0; tries < 2000 && !got_there(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(got_there()) << "the create never got that far";
    // Into the late call, which began a few system calls after the sign.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(killed.child.pid(), SIGKILL);
    killed.child.wait();
    expect_next_target_works(build, text);
  }
}

// A request sent while a new target replaces a dead one's FIFOs finds no target until the
// new one reads its own, and never a FIFO that takes the byte and goes: whatever a sender
// was told was set, the new target takes. First with the replacement made slow (each removal
// of a dead FIFO late), then racing as it comes, round after round.
TEST(PosixTargetLibrary, RequestSentWhileADeadTargetIsReplacedIsNeverLost) {
  const Build& build = test_support::builds().front();
  struct Race {
    std::string program;
    std::vector<std::string> environment;
    int most_rounds;
  };
  for (const Race& race : {Race{"target-tool-faults", {"DEDIVE_TEST_DELAY=unlink:300000"}, 2},
                           Race{"target-tool", {}, 300}}) {
    SCOPED_TRACE(race.program);
    Launch launch;
    launch.environment = race.environment;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    int rounds = 0;
    int lost = 0;
    for (; rounds < race.most_rounds && std::chrono::steady_clock::now() < end; ++rounds) {
      const std::string text = test_support::unique_text("replaced-send");
      for (const std::string& base : {kill_base, interrupt_base}) {
        ASSERT_EQ(mkfifo(event_path(base + text).c_str(), 0600), 0);
      }
      Child sender(build.command("send-tool", {"--until", "5000", "9", text}));
      Tool tool(build, {text}, launch, race.program);
      ASSERT_EQ(tool.first_line(), "ready");
      ASSERT_EQ(sender.read_line(), "sent");
      if (tool.ask("take") != "kill") {
        ++lost;
      }
      EXPECT_EQ(tool.ask("close"), "closed");
    }
    EXPECT_EQ(lost, 0) << "requests reported set and never taken, in " << rounds << " rounds";
    std::printf("%d rounds, %d lost\n", rounds, lost);
  }
}

// A user granted the right to set opens the events for writing while the target lives, and
// locks all it can open; the target is killed. That user holds nothing that keeps the name:
// the next create succeeds at once, and is the one that dedive reaches.
TEST(PosixTargetLibrary, GrantedUserCannotKeepADeadTargetsName) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to hold the events as another user";
  }
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("lock-out");
  Tool target(build, {"--mode", "0622", text});
  ASSERT_EQ(target.first_line(), "ready");
  const std::vector<std::string> paths = target_paths(text);
  Launch other_user;
  other_user.as_nobody = true;
  Child holder(build.command("lock-holder", paths), other_user);
  EXPECT_EQ(holder.read_line(), "held " + paths[0]);
  EXPECT_EQ(holder.read_line(), "held " + paths[1]);
  EXPECT_EQ(holder.read_line(), "refused " + paths[2]);
  kill(target.child.pid(), SIGKILL);
  target.child.wait();
  EXPECT_EQ(dedive(build, "9", text), 2);
  expect_next_target_works(build, text);
}

// Creators in two PID namespaces that share the event folder, as a container run with the
// host's IPC does: one on the host, one in a namespace of its own, each making and closing
// targets one after another. Neither gets in the other's way, although the one in the
// namespace cannot see the host's processes.
TEST(PosixTargetLibrary, CreatesInTwoPidNamespacesAtOnce) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "needs root and unshare, to make a PID namespace";
  }
  const Build& build = test_support::builds().front();
  const std::string creates = "5000";
  std::vector<std::vector<std::string>> commands;
  for (const std::string label : {"host", "namespace"}) {
    commands.push_back(
        build.command("target-tool", {"--creates", creates, test_support::unique_text(label)}));
  }
  commands[1].insert(commands[1].begin(), {"/usr/bin/unshare", "--pid", "--fork"});
  for (const test_support::Outcome& outcome : test_support::run_together(commands)) {
    EXPECT_EQ(outcome.out, "created " + creates + "\n");
    EXPECT_EQ(outcome.status, 0);
  }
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
  // A time-out past the end of the clock's range waits without end, on a clock that runs a
  // million times as fast: 300 ms are 300,000 s of it, past any deadline the range holds,
  // while a 1,000 s wait within the range ends in a millisecond of time.
  struct Case {
    std::string start;
    std::string answer;  // to a 1,000 s wait, before a kill sent 300 ms later
  };
  for (const Case& c : {Case{"4611686018427387904", "none"}, Case{"9223372036854775000", "kill"}}) {
    SCOPED_TRACE(c.start);
    Launch launch;
    launch.environment = {"DEDIVE_TEST_CLOCK_START=" + c.start, "DEDIVE_TEST_CLOCK_RATE=1000000"};
    const std::string text = test_support::unique_text("clock");
    Tool tool(build, {text}, launch, "target-tool-faults");
    ASSERT_EQ(tool.first_line(), "ready");
    tool.child.write_line("wait 1000000");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(dedive(build, "9", text), 0);
    EXPECT_EQ(tool.child.read_line(), c.answer);
  }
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
      // the liveness pipe's security descriptor (this user's SID), and the pipe
      {"OpenProcessToken:1:5", "", failed_with(5)},
      {"GetTokenInformation:1:5", "", failed_with(5)},
      {"ConvertSidToStringSidA:1:8", "", failed_with(8)},
      {"ConvertStringSecurityDescriptorToSecurityDescriptorA:1:8", "", failed_with(8)},
      {"CreateNamedPipeW:1:8", "", failed_with(8)},
      // the kill event's descriptor and event, then the interrupt event's
      {"OpenProcessToken:2:5", "", failed_with(5)},
      {"GetTokenInformation:2:5", "", failed_with(5)},
      {"ConvertStringSecurityDescriptorToSecurityDescriptorA:2:8", "", failed_with(8)},
      {"CreateEventW:1:1450", "", failed_with(1450)},
      {"OpenProcessToken:3:5", "", failed_with(5)},
      {"ConvertSidToStringSidA:3:8", "", failed_with(8)},
      {"CreateEventW:2:1450", "", failed_with(1450)},
      // taking, and waiting (after its first take)
      {"WaitForSingleObject:1:6", "take", failed_with(6)},
      {"WaitForSingleObject:2:6", "take", failed_with(6)},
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
      // While the tool lives on, no handle it left open keeps an event alive (a process that
      // opens it finds none: "error 2"), nor the liveness pipe (a new target starts).
      for (const std::string& name : {kill_base + text, interrupt_base + text}) {
        Child holder(build.command("event-holder", {name, "synchronize"}));
        EXPECT_EQ(holder.read_line(), "error 2") << name << " outlived the failed create";
      }
      {
        Tool next(build, {text});
        EXPECT_EQ(next.first_line(), "ready");
      }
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

// A target killed while another process holds its kill event open (SYNCHRONIZE alone, or
// the right to set, as a granted user has): the event outlives it, yet nothing reports it
// set; the next target of its text starts at once and takes none of what the dead one was
// sent. A target of the plain protocol (its events and nothing else) is set as it always was.
TEST_P(WindowsTargetLibrary, DeadTargetsHeldEventTakesNoRequestAndBlocksNoRestart) {
  const Build& build = GetParam();
  const auto sent = [&](const std::string& text) {
    return test_support::run(build.command("send-tool", {"9", text})).out;
  };
  for (const std::string access : {"synchronize", "modify"}) {
    SCOPED_TRACE(access);
    const std::string text = test_support::unique_text("held");
    auto target = std::make_unique<Tool>(build, std::vector<std::string>{text});
    ASSERT_EQ(target->first_line(), "ready");
    Child holder(build.command("event-holder", {kill_base + text, access}));
    ASSERT_EQ(holder.read_line(), "held");
    kill(target->child.pid(), SIGKILL);
    target->child.wait();
    // The system ends a process's handles a moment after the process.
    std::string answer;
    for (int tries = 0; tries < 100 && (answer = sent(text)) == "sent\r\n"; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(answer, "error: no live target of that name\r\n");
    EXPECT_EQ(dedive(build, "9", text), 2);
    if (access == "modify") {
      holder.write_line("set");  // a request to the dead target
      EXPECT_EQ(holder.read_line(), "set");
    }
    Tool next(build, {text});
    ASSERT_EQ(next.first_line(), "ready");
    EXPECT_EQ(next.ask("take"), "none") << "a request to the dead target reached the new one";
    EXPECT_EQ(dedive(build, "9", text), 0);
    EXPECT_EQ(next.ask("take"), "kill");
    EXPECT_EQ(next.ask("close"), "closed");
  }
  const std::string text = test_support::unique_text("plain");
  Launch plain;
  plain.environment = {"DEDIVE_INSTANCE=" + text};
  auto raw = std::make_unique<Child>(build.command("raw-windows", {"target"}), plain);
  ASSERT_EQ(raw->read_line(), "ready");
  Child holder(build.command("event-holder", {kill_base + text, "synchronize"}));
  ASSERT_EQ(holder.read_line(), "held");
  EXPECT_EQ(dedive(build, "8", text), 0);
  EXPECT_EQ(raw->read_line(), "interrupt");
  kill(raw->pid(), SIGKILL);
  raw->wait();
  EXPECT_EQ(dedive(build, "9", text), 0) << "a plain target's held event is set, as always";
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsTargetLibrary,
                         testing::ValuesIn(test_support::windows_builds()),
                         test_support::BuildName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsTargetLibrary);

}  // namespace
