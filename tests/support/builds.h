#pragma once

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "process.h"

namespace test_support {

// One build of the command and its test programs, and how to run them here.
struct Build {
  std::string name;
  std::vector<std::string> launcher;  // empty, or Wine for the Windows build
  std::string directory;
  std::string suffix;   // of executables
  std::string newline;  // as the build's text streams write "\n"

  // The command line that runs the named program of this build with the arguments.
  std::vector<std::string> command(const std::string& program,
                                   const std::vector<std::string>& arguments) const;
  // The text with each "\n" as this build writes it.
  std::string text(const std::string& lines) const;
};

// The native build, and the Windows build when it was configured.
const std::vector<Build>& builds();
// The Windows build alone, or none.
std::vector<Build> windows_builds();

// Runs the build's dedive with the signal argument and the instance text; its exit status.
int dedive(const Build& build, const std::string& signal_argument, const std::string& text,
           const Launch& launch = {});

// The command line of the build's event probe, holding the events of those names: with a
// rights option first ("--read-only", "--set-only"), if one is given.
std::vector<std::string> probe_command(const Build& build, std::vector<std::string> event_names,
                                       const std::string& rights = "");

// A text no other test or process uses, for unique event names: the label, then
// "-dtest", the test process's ID, "-" and a count (what tests/scripts/leftovers.sh looks for).
std::string unique_text(const std::string& label);

// Where a POSIX build keeps the named event's FIFO, and a target's lock file.
std::string event_path(const std::string& event_name);
std::string lock_path(const std::string& kill_event_name);

// Test names: the build's name, or the build's and the case's ("NativeKill").
// target-tool of a build (or another program of its kind), answering one line at a time.
struct TargetTool {
  TargetTool(const Build& build, const std::vector<std::string>& arguments,
             const Launch& launch = {}, const std::string& program = "target-tool")
      : child(build.command(program, arguments), launch) {}

  std::string ask(const std::string& line) {
    child.write_line(line);
    return child.read_line().value_or("(no answer)");
  }
  std::string first_line() { return child.read_line().value_or("(no line)"); }

  Child child;
};

struct BuildName {
  template <class Info>
  std::string operator()(const Info& param_info) const {
    return param_info.param.name;
  }
};
struct BuildAndCaseName {
  template <class Info>
  std::string operator()(const Info& param_info) const {
    return std::get<0>(param_info.param).name + std::get<1>(param_info.param).name;
  }
};

inline void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

}  // namespace test_support
