// What the cases share: the report, the instance texts and their names.

#include "kit.h"

#include <cstdio>
#include <string>

#include "system.h"

namespace conformance {

void Report::ok(const std::string& name) {
  std::printf("ok %s\n", name.c_str());
  std::fflush(stdout);
  ++passed_;
}

void Report::fail(const std::string& name, const std::string& what) {
  std::printf("FAIL %s: %s\n", name.c_str(), what.c_str());
  std::fflush(stdout);
  ++failed_;
}

void Report::skip(const std::string& name, const std::string& why) {
  std::printf("skip %s: %s\n", name.c_str(), why.c_str());
  std::fflush(stdout);
  ++skipped_;
}

void Report::check(const std::string& name, const std::string& wrong) {
  if (wrong.empty()) {
    ok(name);
  } else {
    fail(name, wrong);
  }
}

int Report::finish() const {
  std::printf("%d passed, %d failed, %d skipped\n", passed_, failed_, skipped_);
  return failed_ == 0 ? 0 : 1;
}

namespace {

// This run's texts differ from another run's by the kit's process ID, and from each other
// by a count.
std::string next_label() {
  static int count = 0;
  return std::to_string(current_process()) + "-" + std::to_string(++count);
}

}  // namespace

std::string ascii_text() { return "conformance-" + next_label(); }

// "ж" in UTF-8: one character, two bytes, which a best-fit code page turns into "?".
std::string utf8_text() { return "\xd0\xb6-conformance-" + next_label(); }

std::string longest_text_of_all() {
  const std::string label = "conformance-" + next_label();
  return std::string(static_cast<std::size_t>(longest_text()) - label.size(), 'x') + label;
}

std::vector<std::string> neighbours(const std::string& text) {
  std::vector<std::string> near = {text + "x", text.substr(0, text.size() - 1)};
  if (has_best_fit() && text.rfind("\xd0\xb6", 0) == 0) {
    near.push_back("?" + text.substr(2));
  }
  return near;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::nothing:
      return "nothing";
    case Kind::event:
      return "event";
    case Kind::file:
      return "file";
    case Kind::directory:
      return "directory";
    case Kind::link:
      return "link";
    case Kind::socket:
      return "socket";
    case Kind::fifo_without_reader:
      return "fifo-without-reader";
    case Kind::other:
      break;
  }
  return other_kind_name();
}

std::string kill_name(const std::string& text) { return "VQ_KILL_EVENT_" + text; }

std::string interrupt_name(const std::string& text) { return "VQ_INTERRUPT_EVENT_" + text; }

}  // namespace conformance
