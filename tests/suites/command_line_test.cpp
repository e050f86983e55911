// The command as a process, against each build: arguments, exit status, and the exact
// bytes of standard output and standard error. No target process is running here.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using test_support::Build;
using test_support::Outcome;

const std::string usage = "Usage: dedive [-]8|[-]9 [pid]\n";
const std::string open_failed = "OpenEvent() failed!\n";
const std::string absent = "no-such-target";

struct CommandCase {
  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
};

std::vector<CommandCase> command_cases() {
  return {
      // Argument count, checked before any argument is read.
      {"NoArguments", {}, 1, usage, ""},
      {"ThreeArguments", {"9", "1", "2"}, 1, usage, ""},
      {"FourArguments", {"9", "1", "2", "3"}, 1, usage, ""},
      // Signal numbers other than 9 and 8.
      {"TwoHyphens", {"--9"}, 1, usage, ""},
      {"BlankBeforeHyphen", {" -9", absent}, 1, usage, ""},
      {"EmptySignal", {""}, 1, usage, ""},
      {"LoneHyphen", {"-"}, 1, usage, ""},
      {"Letters", {"x"}, 1, usage, ""},
      {"Ten", {"10"}, 1, usage, ""},
      {"Zero", {"0", absent}, 1, usage, ""},
      {"Seven", {"7", absent}, 1, usage, ""},
      {"WrapsOntoNineIn32Bits", {"4294967305", absent}, 1, usage, ""},
      {"WrapsOntoNineIn64Bits", {"18446744073709551625", absent}, 1, usage, ""},
      {"NegativeWrapsOntoNine", {"--4294967287", absent}, 1, usage, ""},
      {"NegativeWrapsOntoMinusNine", {"-4294967287", absent}, 1, usage, ""},
      // Digits are the ASCII ones only.
      {"FullWidthNine", {"\xef\xbc\x99", absent}, 1, usage, ""},
      // Names past 1023 characters are refused, not shortened.
      {"KillNameTooLong", {"9", std::string(1010, 'k')}, 1, usage, ""},
      {"InterruptNameTooLong", {"8", std::string(1005, 'i')}, 1, usage, ""},
      // Usable command lines with no event to open.
      {"KillWithoutTarget", {"9", absent}, 2, "", open_failed},
      {"InterruptWithoutTarget", {"-8", absent}, 2, "", open_failed},
      {"LongestKillName", {"9", std::string(1009, 'k')}, 2, "", open_failed},
      {"LongestInterruptName", {"8", std::string(1004, 'i')}, 2, "", open_failed},
      {"SlashesInInstanceText", {"9", "../../../../tmp/x"}, 2, "", open_failed},
      {"BackslashInInstanceText", {"9", "..\\x"}, 2, "", open_failed},
  };
}

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<std::tuple<Build, CommandCase>> {};

TEST_P(CommandLine, WritesExactlyItsLineAndStatus) {
  const auto& [build, c] = GetParam();
  const Outcome outcome = test_support::run(build.command("dedive", c.arguments));
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, build.text(c.out));
  EXPECT_EQ(outcome.err, build.text(c.err));
}

INSTANTIATE_TEST_SUITE_P(Builds, CommandLine,
                         testing::Combine(testing::ValuesIn(test_support::builds()),
                                          testing::ValuesIn(command_cases())),
                         test_support::BuildAndCaseName());

// dedive.exe says what it is in its file properties, as Windows reads them.
class WindowsExe : public testing::TestWithParam<Build> {};

TEST_P(WindowsExe, CarriesItsVersion) {
  const Build& build = GetParam();
  const std::string version = DEDIVE_VERSION;
  const Outcome outcome = test_support::run(build.command("version-info", {"dedive.exe"}));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, build.text("FILEVERSION " + version +
                                    ".0\n"
                                    "FileVersion: " +
                                    version +
                                    "\n"
                                    "ProductVersion: " +
                                    version +
                                    "\n"
                                    "FileDescription: " DEDIVE_DESCRIPTION "\n"
                                    "ProductName: dedive\n"
                                    "LegalCopyright: Copyright (c) 2026 The dedive developers, "
                                    "MIT License\n"
                                    "OriginalFilename: dedive.exe\n"));
  EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsExe, testing::ValuesIn(test_support::windows_builds()),
                         test_support::BuildName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WindowsExe);

using test_support::Stream;

struct StreamCase {
  std::string name;
  Stream out;
  Stream err;
};

// The usage line goes to standard output and a failure line to standard error; no way
// for that write to fail may end the command with another status, or by a signal.
const StreamCase stream_cases[] = {
    {"Closed", Stream::closed, Stream::closed},
    {"ReaderGone", Stream::broken_pipe, Stream::broken_pipe},
    {"DeviceFull", Stream::full_device, Stream::full_device},
    {"FileSizeLimit", Stream::over_limit, Stream::over_limit},
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class UnwritableStreams : public testing::TestWithParam<std::tuple<Build, StreamCase>> {};

TEST_P(UnwritableStreams, LeaveTheStatusAsItIs) {
  const auto& [build, c] = GetParam();
  test_support::Launch stdout_fails;
  stdout_fails.out = c.out;
  const Outcome usage_outcome = test_support::run(build.command("dedive", {"x"}), stdout_fails);
  EXPECT_EQ(usage_outcome.status, 1);
  EXPECT_EQ(usage_outcome.err, "");

  test_support::Launch stderr_fails;
  stderr_fails.err = c.err;
  const Outcome failure = test_support::run(build.command("dedive", {"9", absent}), stderr_fails);
  EXPECT_EQ(failure.status, 2);
  EXPECT_EQ(failure.out, "");
}

// A file size limit is a POSIX state: Windows has no such signal, and under Wine it would
// end Wine's own process, not dedive.exe.
std::vector<std::tuple<Build, StreamCase>> stream_runs() {
  std::vector<std::tuple<Build, StreamCase>> runs;
  for (const Build& build : test_support::builds()) {
    for (const StreamCase& c : stream_cases) {
      if (build.launcher.empty() || c.out != Stream::over_limit) {
        runs.emplace_back(build, c);
      }
    }
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Builds, UnwritableStreams, testing::ValuesIn(stream_runs()),
                         test_support::BuildAndCaseName());

}  // namespace
