// The cases of `dedive-conformance sender`: the kit is the target, with libdedive, and the
// decoys around it; PROGRAM is run as `PROGRAM 9|8 TEXT`.

#include <dedive/target.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kit.h"
#include "system.h"

namespace conformance {

namespace {

constexpr int run_ms = 10000;

// A target of the kit's own, closed with it.
class Held {
 public:
  explicit Held(const std::string& text, const dedive_target_options* options = nullptr) {
    if (dedive_target_create(text.c_str(), options, &target_, nullptr) != DEDIVE_OK) {
      target_ = nullptr;
    }
  }
  ~Held() { dedive_target_close(target_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  dedive_target* get() const { return target_; }

 private:
  dedive_target* target_ = nullptr;
};

int run_sender(const std::vector<std::string>& command, const char* request,
               const std::string& text, bool as_other_user = false) {
  std::vector<std::string> run_command = command;
  run_command.push_back(request);
  run_command.push_back(text);
  return run(run_command, run_ms, as_other_user);
}

std::string status_problem(int status, int expected) {
  if (status == expected) {
    return "";
  }
  if (status == not_started) {
    return "it could not be started (no such program, or not one that may be run)";
  }
  return status == not_ended ? "it did not end within " + std::to_string(run_ms / 1000) + " s"
                             : "it exited with status " + std::to_string(status) + ", not " +
                                   std::to_string(expected);
}

// Sets the named event and only it, with one set, asking for the right to set and no more.
void sets(const std::vector<std::string>& command, Report& report) {
  struct Case {
    const char* name;
    const char* request;
    dedive_request set;
    dedive_request other;
  };
  for (const Case& c :
       {Case{"sets-kill", "9", DEDIVE_REQUEST_KILL, DEDIVE_REQUEST_INTERRUPT},
        Case{"sets-interrupt", "8", DEDIVE_REQUEST_INTERRUPT, DEDIVE_REQUEST_KILL}}) {
    const std::string text = utf8_text();
    dedive_target_options set_only{};
    set_only.windows_sddl = set_only_sddl();
    const Held target(text, &set_only);
    std::vector<std::string> near = neighbours(text);
    std::vector<std::unique_ptr<Held>> held;
    held.reserve(near.size());
    for (const std::string& name : near) {
      held.push_back(std::make_unique<Held>(name));
    }
    std::string wrong = target.get() == nullptr ? "the kit could not be the target" : "";
    if (wrong.empty()) {
      wrong = status_problem(run_sender(command, c.request, text), 0);
    }
    if (wrong.empty()) {
      const int sets_seen = take_sets(target.get(), c.set);
      if (sets_seen != 1) {
        wrong = "the event saw " + std::to_string(sets_seen) + " sets, not 1";
      }
    }
    if (wrong.empty() && take_sets(target.get(), c.other) != 0) {
      wrong = "the other request's event was set";
    }
    for (std::size_t i = 0; i < held.size() && wrong.empty(); ++i) {
      if (held[i]->get() == nullptr) {
        wrong = "the kit could not hold the decoy " + near[i];
      } else if (take_sets(held[i]->get(), DEDIVE_REQUEST_KILL) +
                     take_sets(held[i]->get(), DEDIVE_REQUEST_INTERRUPT) !=
                 0) {
        wrong = "the decoy " + near[i] + " was set";
      }
    }
    report.check(c.name, wrong);
  }
}

// No target: status 2, and nothing made under its names.
void no_target(const std::vector<std::string>& command, Report& report) {
  const std::string text = ascii_text();
  std::string wrong = status_problem(run_sender(command, "9", text), 2);
  for (const std::string& name : {kill_name(text), interrupt_name(text)}) {
    if (wrong.empty() && look(name).kind != Kind::nothing) {
      wrong = "it made " + name;
      remove_planted(name);
    }
  }
  if (wrong.empty() && !others_named(text).empty()) {
    wrong = "it made " + others_named(text).front();
  }
  report.check("no-target-makes-nothing", wrong);
}

// Whatever stands under the name that is not a target's event: status 2, left byte for byte
// as it was; a link's aim, a live target's event, is not set through it.
void planted(const std::vector<std::string>& command, Report& report) {
  for (const Kind kind : plantable()) {
    const std::string name = std::string("planted-") + kind_name(kind) + "-is-not-set";
    const std::string text = ascii_text();
    const std::string aim = ascii_text();
    const Held aimed(aim);
    if (aimed.get() == nullptr || !plant(kill_name(text), kind, kill_name(aim))) {
      report.skip(name, "the kit could not plant it");
      continue;
    }
    const std::string before = look(kill_name(text)).fingerprint;
    std::string wrong = status_problem(run_sender(command, "9", text), 2);
    // look() reads the system afresh each time: cppcheck takes it for a pure function.
    // cppcheck-suppress knownConditionTrueFalse
    if (wrong.empty() && look(kill_name(text)).fingerprint != before) {
      wrong = "what was planted changed";
    }
    if (wrong.empty() && take_sets(aimed.get(), DEDIVE_REQUEST_KILL) != 0) {
      wrong = "the event a link points at was set through it";
    }
    remove_planted(kill_name(text));
    report.check(name, wrong);
  }
  report.skip("reader-leaves-is-not-set",
              "a reader cannot be made to leave between another program's open and write");
}

// A text with a slash or a backslash names no target: status 2, and nothing set, although a
// live event of the kit's stands where a path or a namespace would take the name (on POSIX
// the folder before a "/", or a FIFO named with a "\\", which is a file name like any other).
void separators(const std::vector<std::string>& command, Report& report) {
  struct Case {
    const char* name;
    const char* separator;
  };
  for (const Case& c :
       {Case{"slash-names-no-target", "/"}, Case{"backslash-names-no-target", "\\"}}) {
    const std::string text = ascii_text() + c.separator + ascii_text();
    if (!plant_live_event(kill_name(text))) {
      report.skip(c.name, "the kit could not make an event under " + kill_name(text));
      continue;
    }
    std::string wrong = status_problem(run_sender(command, "9", text), 2);
    if (wrong.empty() && planted_sets(kill_name(text)) != 0) {
      wrong = "it set the event under " + kill_name(text);
    }
    remove_planted(kill_name(text));
    report.check(c.name, wrong);
  }
}

// An event that this user may not set is not set.
void no_right(const std::vector<std::string>& command, Report& report) {
  const std::string name = "no-right-is-not-set";
  if (const char* sddl = deny_own_user_sddl()) {
    dedive_target_options denied{};
    denied.windows_sddl = sddl;
    const std::string text = ascii_text();
    const Held target(text, &denied);
    std::string wrong = target.get() == nullptr ? "the kit could not be the target" : "";
    if (wrong.empty()) {
      wrong = status_problem(run_sender(command, "9", text), 2);
    }
    if (wrong.empty() && take_sets(target.get(), DEDIVE_REQUEST_KILL) != 0) {
      wrong = "the event was set";
    }
    report.check(name, wrong);
    return;
  }
  const std::string why = no_other_user();
  if (!why.empty()) {
    report.skip(name, why);
    return;
  }
  // First as another user who was granted the right, so that a program that cannot run as
  // that user is not taken for one that was refused.
  dedive_target_options granted{};
  granted.posix_mode = 0622;
  const std::string open_text = ascii_text();
  const Held open_target(open_text, &granted);
  if (open_target.get() == nullptr || run_sender(command, "9", open_text, true) != 0 ||
      take_sets(open_target.get(), DEDIVE_REQUEST_KILL) != 1) {
    report.skip(name, "the program does not set a granted event as another user here");
    return;
  }
  const std::string text = ascii_text();
  const Held target(text);
  std::string wrong = status_problem(run_sender(command, "9", text, true), 2);
  if (wrong.empty() && take_sets(target.get(), DEDIVE_REQUEST_KILL) != 0) {
    wrong = "the event was set";
  }
  report.check(name, wrong);
}

// With DEDIVE_OWNER in its environment (dedive-conformance sender --pinned), a sender sets
// only an event of that owner: a FIFO that another user made and reads under the name,
// while no target of it lives, is not written to, and the sender exits 2.
void pinned(const std::vector<std::string>& command, Report& report) {
  const std::string name = "other-owners-fifo-is-not-set";
  if (std::getenv("DEDIVE_OWNER") == nullptr) {
    report.skip(name, "the program pins no owner here (--pinned)");
    return;
  }
  const std::string why = no_other_user();
  const std::string text = ascii_text();
  if (!why.empty() || !plant_live_event(kill_name(text), true)) {
    report.skip(name, why.empty() ? "the kit could not plant another user's FIFO" : why);
    return;
  }
  std::string wrong = status_problem(run_sender(command, "9", text), 2);
  if (wrong.empty() && planted_sets(kill_name(text)) != 0) {
    wrong = "it wrote to another user's FIFO";
  }
  remove_planted(kill_name(text));
  report.check(name, wrong);
}

}  // namespace

void check_sender(const std::vector<std::string>& command, Report& report) {
  sets(command, report);
  no_target(command, report);
  planted(command, report);
  separators(command, report);
  no_right(command, report);
  pinned(command, report);
}

}  // namespace conformance
