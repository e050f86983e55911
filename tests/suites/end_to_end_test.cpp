// The command against real target processes of each build: the event probe, which
// creates events under the literal names it is given and reports what was set, and the
// sample target.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using test_support::Build;
using test_support::Child;
using test_support::event_path;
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
        probe(test_support::probe_command(build, {kill_event, interrupt_event}, rights)) {}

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

// A scratch working folder that holds a file of each given name, and goes at the end.
struct ScratchFolder {
  explicit ScratchFolder(const std::vector<std::string>& files)
      : path("/tmp/dedive-scratch" + test_support::unique_text("")) {
    if (mkdir(path.c_str(), 0700) != 0) {
      ADD_FAILURE() << "cannot make " << path;
      path.clear();
      return;
    }
    for (const std::string& file : files) {
      std::ofstream(path + "/" + file).put('x');
    }
  }
  ~ScratchFolder() {
    if (!path.empty()) {
      std::filesystem::remove_all(path);
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string path;
};

struct InstanceCase {
  std::string name;
  std::string signal_argument;
  std::optional<std::string> text;  // none: no instance text
  // Other instance texts, whose events must stay unset: what a platform could make of
  // the text. Each is a file in the working folder too, for a wildcard to match.
  std::vector<std::string> decoys;
  bool kill;
};

// Each text but the empty one gets a unique ending, so that runs do not meet.
const InstanceCase instance_cases[] = {
    {"NoInstanceText", "9", std::nullopt, {}, true},
    {"EmptyInstanceText", "8", "", {}, false},
    {"LettersAsWritten", "-8", "abc", {"ABC"}, false},
    {"LeadingZeroKept", "9", "042", {"42"}, true},
    {"Blanks", "9", " a b ", {"a b"}, true},
    {"WildcardsNotExpanded", "9", "ab*", {"abXY"}, true},
    {"QuestionMarkNotExpanded", "8", "a?", {"aX"}, false},
    // Characters outside the ANSI code page, and ones that Windows best-fits onto ASCII.
    {"Cyrillic", "9", "\xd0\xb6", {"?"}, true},                                       // ж
    {"FullWidthDigits", "9", "\xef\xbc\x93\xef\xbc\x91\xef\xbc\x92", {"312"}, true},  // ３１２
    {"LatinWithMacron", "8", "\xc4\x81", {"a", "?"}, false},                          // ā
    {"LatinInAnsiPage", "9", "\xc3\xa9", {"e", "?"}, true},                           // é
    {"OutsideTheBasicPlane", "9", "\xf0\x9f\x98\x80", {"?", "??"}, true},             // 😀
};

void PrintTo(const InstanceCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> event_names_of(const std::string& suffix) {
  return {kill_base + suffix, interrupt_base + suffix};
}

class InstanceText : public testing::TestWithParam<std::tuple<Build, InstanceCase>> {};

TEST_P(InstanceText, ChoosesTheEventsOfThatInstanceAlone) {
  const auto& [build, c] = GetParam();
  const bool bare = !c.text || c.text->empty();
  const std::string tag = test_support::unique_text("");
  std::optional<test_support::BareNamesLock> lock;
  if (bare) {
    lock.emplace();
  }
  const std::string text = bare ? c.text.value_or("") : *c.text + tag;
  std::vector<std::string> names = event_names_of(c.text ? "_" + text : "");
  std::vector<std::string> decoys;
  for (const std::string& decoy : c.decoys) {
    decoys.push_back(decoy + tag);
    for (const std::string& name : event_names_of("_" + decoys.back())) {
      names.push_back(name);
    }
  }
  Child probe(test_support::probe_command(build, names));
  ASSERT_EQ(probe.read_line(), "ready");

  ScratchFolder folder(decoys);
  test_support::Launch launch;
  launch.directory = folder.path;
  std::vector<std::string> arguments{c.signal_argument};
  if (c.text) {
    arguments.push_back(text);
  }
  expect_silent_success(test_support::run(build.command("dedive", arguments), launch));

  std::string expected = probe_report(names[0], c.kill ? 1 : 0, names[1], c.kill ? 0 : 1);
  for (std::size_t i = 2; i < names.size(); i += 2) {
    expected += probe_report(names[i], 0, names[i + 1], 0);
  }
  probe.write_line("report");
  EXPECT_EQ(probe.read_rest(), expected);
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

// A test build of the command whose event opens but cannot be set (its write, or its
// SetEvent, fails) says so with the second line, and nothing is set.
TEST_P(Event, ThatOpensButCannotBeSetIsReported) {
  const Build& build = GetParam();
  ProbedInstance instance(build, "set-fails");
  ASSERT_EQ(instance.probe.read_line(), "ready");

  const Outcome outcome =
      test_support::run(build.command("dedive-set-fails", {"-8", instance.text}));
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, build.text("SetEvent() failed!\n"));

  instance.expect_report(0, 0);
}

// An event may grant the right to set it and nothing more (on POSIX, write without read);
// dedive must ask for no other right.
TEST_P(Event, OpensWithTheRightToSetItAlone) {
  const Build& build = GetParam();
  ProbedInstance instance(build, "set-only", "--set-only");
  ASSERT_EQ(instance.probe.read_line(), "ready");

  test_support::Launch launch;
  launch.as_nobody = build.launcher.empty() && geteuid() == 0;
  expect_silent_success(test_support::run(build.command("dedive", {"9", instance.text}), launch));

  instance.expect_report(1, 0);
}

TEST_P(Event, ManySendersOfBothKindsAtOnceLoseNothing) {
  const Build& build = GetParam();
  ProbedInstance instance(build, "many");
  ASSERT_EQ(instance.probe.read_line(), "ready");

  std::vector<std::vector<std::string>> senders;
  senders.reserve(32);
  for (int i = 0; i < 32; ++i) {
    senders.push_back(build.command("dedive", {i % 2 == 0 ? "9" : "-8", instance.text}));
  }
  for (const Outcome& outcome : test_support::run_together(senders)) {
    expect_silent_success(outcome);
  }

  instance.expect_report(1, 1);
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

TEST_P(Event, SampleTargetHoldsItsNamesAlone) {
  const Build& build = GetParam();
  const std::string instance_text = test_support::unique_text("taken");
  Child target(build.command("dedive-target", {instance_text}));
  ASSERT_TRUE(target.read_line().has_value());
  Child second(build.command("dedive-target", {instance_text}));
  EXPECT_EQ(second.read_rest(), "") << "a second target took the same names";
  EXPECT_EQ(second.wait(), 2);
}

// Stopped by a signal, the target removes its events: they cannot be set, and the same
// target can start again at once. (Under Wine only SIGTERM is a plain process end.)
TEST_P(Event, SampleTargetStoppedBySignalLeavesNoEventBehind) {
  const Build& build = GetParam();
  const std::string instance_text = test_support::unique_text("stopped");
  const std::vector<int> stop_signals = build.launcher.empty()
                                            ? std::vector<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT}
                                            : std::vector<int>{SIGTERM};
  const std::string waiting =
      "waiting on VQ_KILL_EVENT_" + instance_text + " and VQ_INTERRUPT_EVENT_" + instance_text;
  for (const int stop_signal : stop_signals) {
    SCOPED_TRACE(stop_signal);
    Child target(build.command("dedive-target", {instance_text}));
    ASSERT_EQ(target.read_line(), waiting);
    kill(target.pid(), stop_signal);
    EXPECT_EQ(target.read_rest(), "");
    EXPECT_NE(target.wait(), 0);
    EXPECT_EQ(test_support::run(build.command("dedive", {"9", instance_text})).status, 2);
    // Removed, not just left for the next target to replace.
    if (build.launcher.empty()) {
      for (const std::string& name : event_names_of("_" + instance_text)) {
        struct stat left {};
        EXPECT_NE(lstat(event_path(name).c_str(), &left), 0) << name << " was left behind";
        std::remove(event_path(name).c_str());
      }
    }
  }
  Child again(build.command("dedive-target", {instance_text}));
  EXPECT_TRUE(again.read_line().has_value()) << "the names were left taken";
}

// Started as nohup starts it, the target keeps SIGHUP ignored; with its output a file it
// may not write (a file size limit of 0), it does not die of SIGXFSZ. Either way it lives
// until its kill event is set, and then removes its events.
TEST(PosixEvent, SampleTargetKeepsWhatItsStarterChose) {
  const Build& build = test_support::builds().front();
  test_support::Launch nohup;
  nohup.ignored_signals = {SIGHUP};
  test_support::Launch no_file_size;
  no_file_size.out = test_support::Stream::over_limit;
  for (const auto& [name, launch] :
       {std::pair{"nohup", nohup}, {"file size limit", no_file_size}}) {
    SCOPED_TRACE(name);
    const std::string instance_text = test_support::unique_text("started");
    Child target(build.command("dedive-target", {instance_text}), launch);
    // It has written its line once its events take requests.
    int interrupt_status = 2;
    for (int tries = 0; tries < 1000 && interrupt_status != 0; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      interrupt_status = test_support::run(build.command("dedive", {"8", instance_text})).status;
    }
    ASSERT_EQ(interrupt_status, 0) << "the target did not start";
    if (!launch.ignored_signals.empty()) {
      // Its line for the interrupt after the SIGHUP shows it past the signal, which would
      // have ended it before it could act on anything more.
      EXPECT_EQ(target.read_line().value_or("").rfind("waiting on ", 0), 0U);
      EXPECT_EQ(target.read_line(), "interrupt event set");
      kill(target.pid(), SIGHUP);
      EXPECT_EQ(test_support::run(build.command("dedive", {"8", instance_text})).status, 0);
      EXPECT_EQ(target.read_line(), "interrupt event set") << "SIGHUP ended it";
    }
    EXPECT_EQ(test_support::run(build.command("dedive", {"9", instance_text})).status, 0)
        << "the target ended before its kill event was set";
    // It ends by its kill, not by a signal (which a shell reports as 128 and its number).
    EXPECT_EQ(target.wait(), 0);
    for (const std::string& name_left : event_names_of("_" + instance_text)) {
      struct stat left {};
      EXPECT_NE(lstat(event_path(name_left).c_str(), &left), 0) << name_left << " was left";
    }
  }
}

TEST_P(Event, SampleTargetKilledLeavesNoEventThatCanBeSet) {
  const Build& build = GetParam();
  const std::string instance_text = test_support::unique_text("killed");
  Child target(build.command("dedive-target", {instance_text}));
  ASSERT_TRUE(target.read_line().has_value());
  // No chance to remove anything.
  kill(target.pid(), SIGKILL);
  EXPECT_EQ(target.wait(), 128 + SIGKILL);

  for (const char* signal_argument : {"9", "8"}) {
    const Outcome outcome =
        test_support::run(build.command("dedive", {signal_argument, instance_text}));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, build.text("OpenEvent() failed!\n"));
  }
  // A POSIX target killed this way leaves its FIFOs, which nobody reads, and its lock file.
  if (build.launcher.empty()) {
    for (const std::string& name : event_names_of("_" + instance_text)) {
      std::remove(event_path(name).c_str());
    }
    std::remove(test_support::lock_path("VQ_KILL_EVENT_" + instance_text).c_str());
  }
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

const Build& native_build() { return test_support::builds().front(); }

// Something that is not an event, under the kill event's name; removed at the end.
struct NameObject {
  std::string name;
  std::function<void(const std::string& path)> make;
};

void make_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const std::string junk(64, '\xa5');

const NameObject name_objects[] = {
    {"FileOfJunk", [](const std::string& path) { make_file(path, junk); }},
    {"EmptyFile", [](const std::string& path) { make_file(path, ""); }},
    {"Directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
    {"FifoNobodyReads", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    {"LinkToNothing",
     [](const std::string& path) { ASSERT_EQ(symlink("/nonexistent", path.c_str()), 0); }},
};

void PrintTo(const NameObject& c, std::ostream* os) { *os << c.name; }

// Anyone may leave anything under an event's name in a shared folder: dedive must end
// with "OpenEvent() failed!" and write nothing into it.
class PosixEventName : public testing::TestWithParam<NameObject> {};

TEST_P(PosixEventName, HoldingSomethingElseIsNotAnEvent) {
  const NameObject& c = GetParam();
  const std::string instance_text = test_support::unique_text("object");
  const std::string path = event_path(kill_base + "_" + instance_text);
  c.make(path);
  struct stat before {};
  ASSERT_EQ(lstat(path.c_str(), &before), 0);
  const std::string bytes_before = S_ISREG(before.st_mode) ? file_bytes(path) : "";

  const Outcome outcome = test_support::run(native_build().command("dedive", {"9", instance_text}));

  const std::string bytes_after = S_ISREG(before.st_mode) ? file_bytes(path) : "";
  std::filesystem::remove(path);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "OpenEvent() failed!\n");
  EXPECT_EQ(bytes_after, bytes_before);
}

INSTANTIATE_TEST_SUITE_P(Native, PosixEventName, testing::ValuesIn(name_objects),
                         test_support::BuildName());

// A link to a live event is not followed, even to the event of the same signal.
TEST(PosixEvent, LinkToALiveEventIsNotFollowed) {
  ProbedInstance instance(native_build(), "link-target");
  ASSERT_EQ(instance.probe.read_line(), "ready");
  const std::string instance_text = test_support::unique_text("link");
  const std::string path = event_path(kill_base + "_" + instance_text);
  ASSERT_EQ(symlink(event_path(instance.kill_event).c_str(), path.c_str()), 0);

  const Outcome outcome = test_support::run(native_build().command("dedive", {"9", instance_text}));
  std::remove(path.c_str());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "OpenEvent() failed!\n");
  instance.expect_report(0, 0);
}

// Writes to the FIFO until it takes no more; gives the errno that stopped it.
int fill(const std::string& path) {
  const int fifo = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fifo < 0) {
    return errno;
  }
  const std::string chunk(4096, '\1');
  while (write(fifo, chunk.data(), chunk.size()) > 0) {
  }
  const int full = errno;
  close(fifo);
  return full;
}

// So many sets that the FIFO holds no more: the event is set all the same.
TEST(PosixEvent, FullFifoIsASetEvent) {
  ProbedInstance instance(native_build(), "full");
  ASSERT_EQ(instance.probe.read_line(), "ready");
  ASSERT_EQ(fill(event_path(instance.kill_event)), EAGAIN);

  expect_silent_success(test_support::run(native_build().command("dedive", {"9", instance.text})));

  instance.expect_report(1, 0);
}

// The target ends between dedive's open and its write: a test build of the command ends
// the probe at that moment.
TEST(PosixEvent, ReaderGoneAfterTheOpenIsNotSet) {
  ProbedInstance instance(native_build(), "gone");
  ASSERT_EQ(instance.probe.read_line(), "ready");
  test_support::Launch launch;
  launch.environment = {"DEDIVE_TEST_READER_PID=" + std::to_string(instance.probe.pid())};

  const Outcome outcome = test_support::run(
      native_build().command("dedive-reader-leaves", {"9", instance.text}), launch);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "SetEvent() failed!\n");
  // The probe removed its events as it ended.
  EXPECT_EQ(instance.probe.wait(), 3);
  EXPECT_NE(access(event_path(instance.kill_event).c_str(), F_OK), 0);
}

struct UnmanifestedCase {
  std::string name;
  std::string signal_argument;
  std::string text;
  std::string decoy;  // what the ANSI code page makes of it
  bool accepted;
};

// Without its manifest, dedive.exe gets its arguments in the ANSI code page (1252
// here): what does not convert back exactly is refused, and nothing is set.
const UnmanifestedCase unmanifested_cases[] = {
    {"Ascii", "9", "abc", "ABC", true},
    {"InTheAnsiPage", "9", "\xc3\xa9", "e", true},                                   // é
    {"Cyrillic", "9", "\xd0\xb6", "?", false},                                       // ж
    {"FullWidthDigits", "9", "\xef\xbc\x93\xef\xbc\x91\xef\xbc\x92", "312", false},  // ３１２
    {"FullWidthSignal", "\xef\xbc\x99", "abc", "abc", false},                        // ９
};

void PrintTo(const UnmanifestedCase& c, std::ostream* os) { *os << c.name; }

class WindowsWithoutManifest : public testing::TestWithParam<std::tuple<Build, UnmanifestedCase>> {
};

TEST_P(WindowsWithoutManifest, RefusesWhatItCannotNameExactly) {
  const auto& [build, c] = GetParam();
  const std::string tag = test_support::unique_text("");
  std::vector<std::string> names = event_names_of("_" + c.text + tag);
  if (c.decoy != c.text) {
    for (const std::string& name : event_names_of("_" + c.decoy + tag)) {
      names.push_back(name);
    }
  }
  Child probe(test_support::probe_command(build, names));
  ASSERT_EQ(probe.read_line(), "ready");

  const Outcome outcome =
      test_support::run(build.command("dedive-no-manifest", {c.signal_argument, c.text + tag}));

  EXPECT_EQ(outcome.status, c.accepted ? 0 : 1);
  EXPECT_EQ(outcome.out, c.accepted ? "" : build.text("Usage: dedive [-]8|[-]9 [pid]\n"));
  EXPECT_EQ(outcome.err, "");
  std::string expected = probe_report(names[0], c.accepted ? 1 : 0, names[1], 0);
  if (names.size() == 4) {
    expected += probe_report(names[2], 0, names[3], 0);
  }
  probe.write_line("report");
  EXPECT_EQ(probe.read_rest(), expected);
  EXPECT_EQ(probe.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsWithoutManifest,
                         testing::Combine(testing::ValuesIn(test_support::windows_builds()),
                                          testing::ValuesIn(unmanifested_cases)),
                         test_support::BuildAndCaseName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsWithoutManifest);

}  // namespace
