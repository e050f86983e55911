// The library's sender (dedive_send) in send-tool, against the event probe of each build and
// the decoys that a wrong name would reach: what it sets, what it tells apart, and that it
// gives the same answers as the command.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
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

const std::string no_target = "error: no live target of that name";
const std::string not_an_event = "error: something other than an event holds that name";

std::string send(const Build& build, const std::vector<std::string>& arguments,
                 const Launch& launch = {}) {
  const test_support::Outcome outcome =
      test_support::run(build.command("send-tool", arguments), launch);
  std::string line = outcome.out;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

// A probe of the instance's two events and of the decoys a best-fit of its text would hit.
struct Probed {
  explicit Probed(const Build& build, const std::string& rights = "")
      : decoy(test_support::unique_text("?")),
        text("\xd0\xb6" + decoy.substr(1)),  // "ж": best fit in an ANSI code page is "?"
        probe(test_support::probe_command(
            build,
            {"VQ_KILL_EVENT_" + text, "VQ_INTERRUPT_EVENT_" + text, "VQ_KILL_EVENT_" + decoy},
            rights)) {}

  // The sets each event saw, in order: kill, interrupt, decoy. Ends the probe.
  std::string report() {
    probe.write_line("report");
    std::string sets;
    while (auto line = probe.read_line()) {
      sets += line->substr(line->rfind(' ') + 1);
    }
    probe.wait();
    return sets;
  }

  const std::string decoy;
  const std::string text;
  Child probe;
};

class Sender : public testing::TestWithParam<Build> {};

TEST_P(Sender, SetsTheEventOfItsRequestAndOnlyIt) {
  const Build& build = GetParam();
  for (const auto& [request, sets] : {std::pair{"9", "100"}, std::pair{"8", "010"}}) {
    SCOPED_TRACE(request);
    Probed probed(build);
    ASSERT_EQ(probed.probe.read_line(), "ready");
    EXPECT_EQ(send(build, {request, probed.text}), "sent");
    EXPECT_EQ(probed.report(), sets);
  }
  // The bare names, and a request that is neither.
  {
    const test_support::BareNamesLock lock;
    Child probe(test_support::probe_command(build, {"VQ_KILL_EVENT"}));
    ASSERT_EQ(probe.read_line(), "ready");
    EXPECT_EQ(send(build, {"9"}), "sent");
    probe.write_line("report");
    EXPECT_EQ(probe.read_line(), "VQ_KILL_EVENT 1");
  }
  EXPECT_EQ(send(build, {"7", "x"}), "error: invalid argument");
  // Over 1023 bytes: no FIFO has such a name; Windows opens it, and finds no event.
  EXPECT_EQ(send(build, {"9", std::string(1010, 'x')}),
            build.launcher.empty() ? "error: instance text too long for an event name" : no_target);
}

TEST_P(Sender, ManyThreadsSendAtOnce) {
  const Build& build = GetParam();
  Probed probed(build);
  ASSERT_EQ(probed.probe.read_line(), "ready");
  EXPECT_EQ(send(build, {"--threads", "16", "9", probed.text}), "sent 320");
  EXPECT_EQ(probed.report(), "100");
}

// What it finds, told apart, and the command's status for the same.
TEST_P(Sender, TellsWhatItFound) {
  const Build& build = GetParam();
  const std::string nothing = test_support::unique_text("nothing");
  EXPECT_EQ(send(build, {"9", nothing}), no_target);
  EXPECT_EQ(dedive(build, "9", nothing), 2);
  // A text that a target may not have is no argument error for the sender: no target has it.
  for (const std::string& text : {nothing + "/x", nothing + "\\x"}) {
    EXPECT_EQ(send(build, {"9", text}), no_target) << text;
  }
  if (!build.launcher.empty()) {
    // An event whose security descriptor does not let this user set it.
    Probed probed(build, "--read-only");
    ASSERT_EQ(probed.probe.read_line(), "ready");
    EXPECT_EQ(send(build, {"9", probed.text}), "error: no right to set that event");
    EXPECT_EQ(dedive(build, "9", probed.text), 2);
    EXPECT_EQ(probed.report(), "000");
  }
}

// A sender pinned to an owner sets a target of that owner's and no other: by this user's
// name (Wine's user is the Unix one), by its uid on POSIX, and not for SYSTEM (Windows) or
// another uid; an owner that names no user is an invalid argument.
TEST_P(Sender, SetsOnlyTheEventOfTheOwnerItNames) {
  const Build& build = GetParam();
  const bool windows = !build.launcher.empty();
  const std::string text = test_support::unique_text("owned");
  test_support::TargetTool target(build, {text});
  ASSERT_EQ(target.first_line(), "ready");
  passwd entry{};
  passwd* me = nullptr;
  char buffer[4096];
  ASSERT_EQ(getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &me), 0);
  ASSERT_NE(me, nullptr);
  struct Case {
    std::string owner;
    std::string said;
  };
  const std::string other_owner = "error: the event is another user's";
  for (const Case& c : {Case{me->pw_name, "sent"},
                        Case{windows ? "S-1-5-18" : std::to_string(geteuid() + 1), other_owner},
                        Case{windows ? "S-1-5-21-1-2-3-4242" : std::to_string(geteuid()),
                             windows ? other_owner : "sent"},
                        Case{"no-such-user-dtest", "error: invalid argument"}}) {
    SCOPED_TRACE(c.owner);
    EXPECT_EQ(send(build, {"--owner", c.owner, "8", text}), c.said);
    EXPECT_EQ(target.ask("take"), c.said == "sent" ? "interrupt" : "none");
  }
}

// A target in the global scope: on Windows its events are in the global namespace, where a
// sender of that scope sets them and the command, which looks in its session, does not
// (Wine keeps the two apart as Windows does outside session 0); on POSIX the scope changes
// nothing.
TEST_P(Sender, TheGlobalScopeIsItsOwnNamespaceOnWindowsOnly) {
  const Build& build = GetParam();
  const bool windows = !build.launcher.empty();
  const std::string text = test_support::unique_text("global");
  test_support::TargetTool target(build, {"--global", text});
  ASSERT_EQ(target.first_line(), "ready");
  EXPECT_EQ(send(build, {"--global", "9", text}), "sent");
  EXPECT_EQ(target.ask("take"), "kill");
  EXPECT_EQ(send(build, {"8", text}), windows ? no_target : "sent");
  EXPECT_EQ(dedive(build, "8", text), windows ? 2 : 0);
  EXPECT_EQ(target.ask("take"), windows ? "none" : "interrupt");
  // A look (a time-out of 0): what send-tool says, before its "after N ms".
  const auto looked = [&] {
    const std::string said = send(build, {"--wait-for-end", "0", "global", text});
    return said.substr(0, said.find(" after "));
  };
  EXPECT_EQ(looked(), "error: target still there at the deadline,");
  EXPECT_EQ(target.ask("close"), "closed");
  EXPECT_EQ(looked(), "ended");
}

INSTANTIATE_TEST_SUITE_P(Builds, Sender, testing::ValuesIn(test_support::builds()),
                         test_support::BuildName());

// On Windows the sender sets any event whose exact name the system opens: one of 614
// characters, 1,214 bytes of UTF-8, beyond what the command's 1023 bytes take.
class WindowsSender : public testing::TestWithParam<Build> {};

TEST_P(WindowsSender, SetsAnEventOfAnyLengthTheSystemOpens) {
  const Build& build = GetParam();
  std::string text;
  for (int i = 0; i < 600; ++i) {
    text += "\xd0\xb6";  // "ж"
  }
  text += test_support::unique_text("-long");
  Child probe(test_support::probe_command(build, {"VQ_KILL_EVENT_" + text}));
  ASSERT_EQ(probe.read_line(), "ready");
  EXPECT_EQ(send(build, {"9", text}), "sent");
  EXPECT_EQ(dedive(build, "9", text), 1) << "the command's names have at most 1023 bytes";
  probe.write_line("report");
  const std::optional<std::string> line = probe.read_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->substr(line->rfind(' ') + 1), "1");
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsSender, testing::ValuesIn(test_support::windows_builds()),
                         test_support::BuildName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsSender);

// On POSIX, what else may stand under an event's name; nothing is written to any of it.
TEST(PosixSender, TellsWhatStandsUnderTheName) {
  const Build& build = test_support::builds().front();
  const std::string text = test_support::unique_text("objects");
  const std::string path = event_path("VQ_KILL_EVENT_" + text);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(send(build, {"9", text}), no_target) << "a FIFO that nobody reads";
  std::remove(path.c_str());
  { std::ofstream(path) << "junk"; }
  EXPECT_EQ(send(build, {"9", text}), not_an_event) << "a file";
  std::ifstream file(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "junk");
  std::remove(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(send(build, {"9", text}), not_an_event) << "a directory";
  rmdir(path.c_str());
  ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
  EXPECT_EQ(send(build, {"9", text}), not_an_event) << "a symbolic link";
  std::remove(path.c_str());
}

// Another user may set only what the target granted.
TEST(PosixSender, AnotherUserHasNoRightUnlessGranted) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to send as another user";
  }
  const Build& build = test_support::builds().front();
  Launch other_user;
  other_user.as_nobody = true;
  Probed owner_only(build);
  ASSERT_EQ(owner_only.probe.read_line(), "ready");
  EXPECT_EQ(send(build, {"9", owner_only.text}, other_user), "error: no right to set that event");
  EXPECT_EQ(dedive(build, "9", owner_only.text, other_user), 2);
  EXPECT_EQ(owner_only.report(), "000");
  Probed granted(build, "--set-only");
  ASSERT_EQ(granted.probe.read_line(), "ready");
  EXPECT_EQ(send(build, {"9", granted.text}, other_user), "sent");
  EXPECT_EQ(granted.report(), "100");
}

// A reader that leaves between the open and the write: opened, not set; no SIGPIPE. In a
// program that blocks SIGPIPE, exactly what was pending before the send is pending after it,
// whether it was the process's or the thread's: the write's own SIGPIPE is taken back.
TEST(PosixSender, ReaderGoneAfterTheOpenIsNotSet) {
  const Build& build = test_support::builds().front();
  {
    Probed probed(build);
    ASSERT_EQ(probed.probe.read_line(), "ready");
    Launch launch;
    launch.environment = {"DEDIVE_TEST_READER_PID=" + std::to_string(probed.probe.pid())};
    const test_support::Outcome outcome =
        test_support::run(build.command("send-tool-reader-leaves", {"9", probed.text}), launch);
    EXPECT_EQ(outcome.out, "error: event opened but not set\n");
    EXPECT_EQ(outcome.status, 2);
  }
  struct Case {
    std::string pending;  // before the send
    bool reader_leaves;
    std::string said;
  };
  const std::string not_set = "error: event opened but not set";
  for (const Case& c : {Case{"none", true, not_set + ", SIGPIPE handled 0"},
                        Case{"process", true, not_set + ", SIGPIPE handled 1"},
                        Case{"thread", true, not_set + ", SIGPIPE handled 1"},
                        Case{"process", false, "sent, SIGPIPE handled 1"},
                        Case{"thread", false, "sent, SIGPIPE handled 1"}}) {
    SCOPED_TRACE(c.pending + (c.reader_leaves ? " reader leaves" : ""));
    Probed probed(build);
    ASSERT_EQ(probed.probe.read_line(), "ready");
    Launch launch;
    if (c.reader_leaves) {
      launch.environment = {"DEDIVE_TEST_READER_PID=" + std::to_string(probed.probe.pid())};
    }
    EXPECT_EQ(test_support::run(build.command("send-tool-reader-leaves",
                                              {"--pending-sigpipe", c.pending, "9", probed.text}),
                                launch)
                  .out,
              c.said + "\n");
  }
}

// Another user's objects under an event's name are told apart by what they are, before any
// right to open them is asked for; a FIFO that this user may not open is no right to set it,
// whether a live target denied it or a dead one left it.
TEST(PosixSender, AnotherUsersObjectsAreToldApartByKind) {
  const std::string strace = "/usr/bin/strace";
  if (geteuid() != 0 || access(strace.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "needs root, to send as another user, and strace";
  }
  const Build& build = test_support::builds().front();
  Launch other_user;
  other_user.as_nobody = true;
  const std::string text = test_support::unique_text("others");
  const std::string path = event_path("VQ_KILL_EVENT_" + text);
  struct Case {
    std::string what;
    std::string said;
  };
  for (const Case& c : {Case{"file", not_an_event}, Case{"socket", not_an_event},
                        Case{"fifo", "error: no right to set that event"}}) {
    SCOPED_TRACE(c.what);
    int socket_fd = -1;
    if (c.what == "file") {
      std::ofstream(path) << "junk";
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    } else if (c.what == "socket") {
      socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      path.copy(address.sun_path, path.size());
      ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    EXPECT_EQ(send(build, {"9", text}, other_user), c.said);
    // dedive says the same for both (status 2, "OpenEvent() failed!"): what it asked of the
    // system tells them apart. It looks first, and opens only a FIFO, which refuses it.
    std::vector<std::string> traced = build.command("dedive", {"9", text});
    traced.insert(traced.begin(), {strace, "-qq", "-e", "trace=open,openat"});
    Launch traced_launch = other_user;
    traced_launch.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer refuses ptrace
    const test_support::Outcome outcome = test_support::run(traced, traced_launch);
    EXPECT_EQ(outcome.status, 2);
    const bool opened = outcome.err.find("\"" + path + "\"") != std::string::npos;
    const bool refused = outcome.err.find("\"" + path + "\", O_WRONLY") != std::string::npos &&
                         outcome.err.find("= -1 EACCES") != std::string::npos;
    if (c.what == "fifo") {
      EXPECT_TRUE(refused) << outcome.err;
    } else {
      EXPECT_FALSE(opened) << outcome.err;
    }
    std::remove(path.c_str());
    if (socket_fd >= 0) {
      close(socket_fd);
    }
  }
}

}  // namespace
