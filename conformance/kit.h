#pragma once

// The conformance kit's cases and what they share: the report, and the instance texts.

#include <string>
#include <vector>

#include "system.h"

namespace conformance {

// One line per case, and the summary.
class Report {
 public:
  void ok(const std::string& name);
  void fail(const std::string& name, const std::string& what);
  void skip(const std::string& name, const std::string& why);
  // ok when nothing went wrong, else the first thing that did.
  void check(const std::string& name, const std::string& wrong);
  // Prints "N passed, M failed, K skipped"; the kit's exit status.
  int finish() const;

 private:
  int passed_ = 0;
  int failed_ = 0;
  int skipped_ = 0;
};

// An instance text of this run alone: ASCII, or with a character beyond ASCII (UTF-8), or
// padded to the longest a target must take. Each call gives a new one.
std::string ascii_text();
std::string utf8_text();
std::string longest_text_of_all();

// The other instance texts that a wrong name would reach: one character more, one less,
// and on Windows what a best fit of a character beyond ASCII would give.
std::vector<std::string> neighbours(const std::string& text);

// A kind's name in the cases' names and lines.
const char* kind_name(Kind kind);

// The event names of an instance text.
std::string kill_name(const std::string& text);
std::string interrupt_name(const std::string& text);

// Checks PROGRAM as a target (its command) or a sender.
void check_target(const std::vector<std::string>& command, Report& report);
void check_sender(const std::vector<std::string>& command, Report& report);

}  // namespace conformance
