#include "builds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "event_path.h"

namespace test_support {

std::vector<std::string> Build::command(const std::string& program,
                                        const std::vector<std::string>& arguments) const {
  std::vector<std::string> words = launcher;
  words.push_back(directory + "/" + program + suffix);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

std::string Build::text(const std::string& lines) const {
  std::string result;
  for (const char c : lines) {
    if (c == '\n') {
      result += newline;
    } else {
      result += c;
    }
  }
  return result;
}

const std::vector<Build>& builds() {
  static const std::vector<Build> all = [] {
    std::vector<Build> list{{"Native", {}, DEDIVE_NATIVE_DIR, "", "\n"}};
#ifdef DEDIVE_WINDOWS_DIR
    // A private prefix, booted by the test fixture; no debug chatter on standard error.
    setenv("WINEPREFIX", DEDIVE_WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // Wine reads the Unix command line in the locale's character set: in the C locale
    // it would mangle every argument that is not ASCII before dedive.exe saw it.
    setenv("LC_ALL", "C.UTF-8", 1);
    // Without address randomisation: see where the test build finds Wine.
    list.push_back(
        {"Windows", {DEDIVE_SETARCH, "-R", DEDIVE_WINE}, DEDIVE_WINDOWS_DIR, ".exe", "\r\n"});
#endif
    return list;
  }();
  return all;
}

std::vector<Build> windows_builds() {
  std::vector<Build> list;
  for (const Build& build : builds()) {
    if (!build.launcher.empty()) {
      list.push_back(build);
    }
  }
  return list;
}

int dedive(const Build& build, const std::string& signal_argument, const std::string& text,
           const Launch& launch) {
  return run(build.command("dedive", {signal_argument, text}), launch).status;
}

std::string event_path(const std::string& event_name) {
  dedive::EventPath path;
  EXPECT_TRUE(dedive::make_event_path(path, event_name.c_str()));
  return path;
}

std::string lock_path(const std::string& kill_event_name) {
  return std::string(dedive::event_folder) + "event-lock." + kill_event_name;
}

std::vector<std::string> probe_command(const Build& build, std::vector<std::string> event_names,
                                       const std::string& rights) {
  if (!rights.empty()) {
    event_names.insert(event_names.begin(), rights);
  }
  return build.command("event-probe", event_names);
}

std::string unique_text(const std::string& label) {
  static int count = 0;
  return label + "-dtest" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

}  // namespace test_support
