// What another local user with no right at all can do to a target and to a sender on POSIX,
// where the events' folder is anyone's: it can make any object under any of a target's
// names while no target of it lives, and hold it. A target's restart is never locked out by
// a name it is replacing; a sender that names the owner is never taken in; a text with a
// slash or a backslash reaches nothing. The attacker runs as nobody, so these need root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using test_support::Build;
using test_support::Child;
using test_support::dedive;
using test_support::event_path;
using test_support::Launch;
using Tool = test_support::TargetTool;

const std::string no_target = "error: no live target of that name";
const std::string other_owner = "error: the event is another user's";
const std::string not_an_event = "error: something other than an event holds that name";
const std::string taken = "error: event name taken by another process";

std::string send(const Build& build, const std::vector<std::string>& arguments) {
  std::string line = test_support::run(build.command("send-tool", arguments)).out;
  while (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  return line;
}

// What send-tool --wait-for-end or --stop said, without its time.
std::string without_time(const std::string& said) {
  const std::size_t after = said.rfind(" after ");
  std::string what = said.substr(0, after);
  while (!what.empty() && (what.back() == ',' || what.back() == ' ')) {
    what.pop_back();
  }
  return what;
}

Launch as_nobody() {
  Launch launch;
  launch.as_nobody = true;
  return launch;
}

// The bytes pending in the FIFO at path, taken by a reader that this test opens beside
// whoever else reads it (no one here takes them).
int pending_bytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    return -1;
  }
  int bytes = 0;
  char byte = 0;
  while (read(fd, &byte, 1) == 1) {
    ++bytes;
  }
  close(fd);
  return bytes;
}

bool is_root() { return geteuid() == 0; }

// A dead target's FIFOs are replaced while the other user makes a FIFO under each name the
// moment it is free: the restart is never refused, and the other user never takes a name.
// First with each unlink made late (where a replacement that frees the name would leave it
// free for 100 ms), then as it comes, round after round.
TEST(PosixOtherUser, CannotTakeTheNamesOfADeadTargetBeingReplaced) {
  if (!is_root()) {
    GTEST_SKIP() << "needs root, to act as another user";
  }
  const Build& build = test_support::builds().front();
  struct Race {
    std::string program;
    std::vector<std::string> environment;
    int rounds;
  };
  for (const Race& race : {Race{"target-tool-faults", {"DEDIVE_TEST_DELAY=unlink:100000"}, 3},
                           Race{"target-tool", {}, 50}}) {
    SCOPED_TRACE(race.program);
    Launch launch;
    launch.environment = race.environment;
    int refused = 0;
    int took = 0;
    for (int round = 0; round < race.rounds; ++round) {
      const std::string text = test_support::unique_text("squatted-restart");
      const std::vector<std::string> paths = {event_path("VQ_KILL_EVENT_" + text),
                                              event_path("VQ_INTERRUPT_EVENT_" + text)};
      for (const std::string& path : paths) {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      }
      auto squatter = std::make_unique<Child>(
          build.command("squatter", {"spin", paths[0], paths[1]}), as_nobody());
      ASSERT_EQ(squatter->read_line(), "spinning");
      Tool tool(build, {text}, launch, race.program);
      const bool ready = tool.first_line() == "ready";
      // The other user stops before the target closes, which frees the names.
      squatter->wait();
      if (squatter->read_line() != "took 0") {
        ++took;
      }
      squatter.reset();
      if (ready) {
        EXPECT_EQ(dedive(build, "9", text), 0);
        EXPECT_EQ(tool.ask("take"), "kill");
        EXPECT_EQ(tool.ask("close"), "closed");
      } else {
        ++refused;
      }
      for (const std::string& path : paths) {
        std::remove(path.c_str());
      }
      std::remove(test_support::lock_path("VQ_KILL_EVENT_" + text).c_str());
    }
    EXPECT_EQ(refused, 0) << "restarts refused, in " << race.rounds << " rounds";
    EXPECT_EQ(took, 0) << "rounds in which the other user took a name";
    std::printf("%d rounds, %d refused\n", race.rounds, refused);
  }
}

// While no target lives, the other user makes an object under the kill event's name. A
// sender that names no owner reaches a FIFO that the other user reads: inherent to a shared
// folder. One that names the owner, by name or uid, writes nothing to it, and neither waits
// on it nor stops it; the owner it names is what the FIFO's owner proves, whatever the
// object is.
TEST(PosixOtherUser, APinnedSenderIsNeverTakenInByAnotherUsersObject) {
  if (!is_root()) {
    GTEST_SKIP() << "needs root, to act as another user";
  }
  const Build& build = test_support::builds().front();
  struct Case {
    std::string kind;       // what the other user makes under the kill event's name
    std::string unpinned;   // what a plain send says
    std::string pinned;     // what a send pinned to this user says
    std::string its_owner;  // what a send pinned to the other user says
  };
  const Case cases[] = {
      {"read-fifo", "sent", other_owner, "sent"},
      {"fifo", no_target, other_owner, no_target},
      {"file", not_an_event, not_an_event, not_an_event},
      {"directory", not_an_event, not_an_event, not_an_event},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string text = test_support::unique_text("planted-" + c.kind);
    const std::string path = event_path("VQ_KILL_EVENT_" + text);
    Child planter(build.command("squatter", {c.kind, path}), as_nobody());
    ASSERT_EQ(planter.read_line(), "made");
    for (const std::string owner : {"root", "0"}) {
      SCOPED_TRACE(owner);
      EXPECT_EQ(send(build, {"--owner", owner, "9", text}), c.pinned);
      EXPECT_EQ(without_time(send(build, {"--owner", owner, "--stop", "100", "session", text})),
                c.pinned);
      const std::string waited =
          without_time(send(build, {"--owner", owner, "--wait-for-end", "100", "session", text}));
      EXPECT_EQ(waited, c.pinned == no_target ? "ended" : c.pinned);
    }
    if (c.kind == "read-fifo") {
      EXPECT_EQ(pending_bytes(path), 0) << "a pinned sender wrote to the other user's FIFO";
    }
    EXPECT_EQ(send(build, {"--owner", "nobody", "9", text}), c.its_owner);
    EXPECT_EQ(send(build, {"9", text}), c.unpinned);
    // And the target of the text cannot start while the name is held: inherent.
    Tool tool(build, {text});
    EXPECT_EQ(tool.first_line(), taken);
  }
}

// With a live target, a pinned sender sets its event when the owner named is the target's,
// and never otherwise; an owner that names no user is an invalid argument.
TEST(PosixOtherUser, APinnedSenderSetsOnlyItsOwnersTarget) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("pinned");
  Tool tool(build, {"--mode", "0622", text});
  ASSERT_EQ(tool.first_line(), "ready");
  const std::string me = std::to_string(geteuid());
  const std::string other = std::to_string(geteuid() + 1);
  struct Case {
    std::string owner;
    std::string said;
  };
  for (const Case& c : {Case{me, "sent"}, Case{other, other_owner},
                        Case{"no-such-user-dtest", "error: invalid argument"},
                        Case{"", "error: invalid argument"}}) {
    SCOPED_TRACE(c.owner);
    EXPECT_EQ(send(build, {"--owner", c.owner, "8", text}), c.said);
    EXPECT_EQ(tool.ask("take"), c.said == "sent" ? "interrupt" : "none");
    EXPECT_EQ(
        without_time(send(build, {"--owner", c.owner, "--wait-for-end", "0", "session", text})),
        c.said == "sent" ? "error: target still there at the deadline" : c.said);
  }
  Child stop(build.command("send-tool", {"--owner", me, "--stop", "10000", "session", text}));
  EXPECT_EQ(tool.ask("wait 10000"), "kill");
  EXPECT_EQ(tool.ask("close"), "closed");
  EXPECT_EQ(without_time(stop.read_line().value_or("")), "ended");
}

// A text with a slash or a backslash names no target: nothing is looked at for it, so a
// FIFO that someone reads under the name a backslash gives is never reached, by the command
// or by the library's senders and waits.
TEST(PosixOtherUser, TextsWithSeparatorsReachNothing) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("a") + "\\b";
  const std::string path = event_path("VQ_KILL_EVENT_" + text);
  Child planter(build.command("squatter", {"read-fifo", path}));
  ASSERT_EQ(planter.read_line(), "made");
  EXPECT_EQ(dedive(build, "9", text), 2);
  EXPECT_EQ(send(build, {"9", text}), no_target);
  EXPECT_EQ(without_time(send(build, {"--stop", "100", "session", text})), no_target);
  EXPECT_EQ(without_time(send(build, {"--wait-for-end", "100", "session", text})), "ended");
  EXPECT_EQ(pending_bytes(path), 0);
}

// A hard link to one target's FIFO under another text's name (anyone may link a file of
// another user's where the system does not protect hard links, as the BSDs and macOS do
// not) is no event: a send, pinned or not, and a stop for that text reach neither target.
TEST(PosixOtherUser, AHardLinkToAnotherTargetsFifoIsNoEvent) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("linked");
  const std::string other = test_support::unique_text("linked");
  Tool tool(build, {"--mode", "0622", text});
  ASSERT_EQ(tool.first_line(), "ready");
  const std::string link_path = event_path("VQ_KILL_EVENT_" + other);
  ASSERT_EQ(link(event_path("VQ_KILL_EVENT_" + text).c_str(), link_path.c_str()), 0);
  EXPECT_EQ(dedive(build, "9", other), 2);
  EXPECT_EQ(send(build, {"9", other}), not_an_event);
  EXPECT_EQ(send(build, {"--owner", std::to_string(geteuid()), "9", other}), not_an_event);
  EXPECT_EQ(without_time(send(build, {"--stop", "100", "session", other})), not_an_event);
  unlink(link_path.c_str());
  EXPECT_EQ(tool.ask("take"), "none");
  EXPECT_EQ(send(build, {"9", text}), "sent");
  EXPECT_EQ(tool.ask("take"), "kill");
}

}  // namespace
