// The cases of `dedive-conformance target`: the kit starts PROGRAM as a target of a text it
// chooses, sends it requests with libdedive's sender, and looks at what it made.

#include <dedive/sender.h>
#include <dedive/target.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit.h"
#include "system.h"

namespace conformance {

namespace {

constexpr int start_ms = 10000;  // for a program to start, or to answer
constexpr int quiet_ms = 300;    // in which a line that should not come would have

std::string said(const std::optional<std::string>& line) {
  return line ? "\"" + *line + "\"" : "nothing";
}

// PROGRAM, started as a target of the text, once it said "ready"; or null, and why.
Running start_target(const std::vector<std::string>& command, const std::string& text,
                     std::string& wrong) {
  Running program = start(command, text);
  if (!program) {
    wrong = "it could not be started (no such program, or not one that may be run)";
    return program;
  }
  const std::optional<std::string> line = read_line(*program, start_ms);
  if (line == std::optional<std::string>("ready")) {
    return program;
  }
  if (line) {
    wrong = "it said \"" + *line + "\", not \"ready\"";
  } else if (const std::optional<int> status = wait_exit(*program, quiet_ms)) {
    wrong = "it ended with status " + std::to_string(*status) + " before it said \"ready\"";
  } else {
    wrong = "it said nothing, not \"ready\", within " + std::to_string(start_ms / 1000) +
            " s, and still runs: is its output flushed after each line?";
  }
  return Running();
}

// Sends the request; what went wrong, or "".
std::string send(dedive_request request, const std::string& text) {
  const dedive_error error = dedive_send(request, text.c_str(), nullptr);
  return error == DEDIVE_OK ? "" : std::string("a send failed: ") + dedive_error_text(error);
}

// Its next line must be the one expected.
std::string expect_line(Process& program, const std::string& expected) {
  const std::optional<std::string> line = read_line(program, start_ms);
  return line == std::optional<std::string>(expected)
             ? ""
             : "it said " + said(line) + " where \"" + expected + "\" was due";
}

// No line, and no end, within a moment.
std::string expect_quiet(Process& program, const std::string& after) {
  const std::optional<std::string> line = read_line(program, quiet_ms);
  return line ? "it said " + said(line) + " " + after : "";
}

std::string expect_exit(Process& program, int expected) {
  const std::optional<int> status = wait_exit(program, start_ms);
  if (!status) {
    return "it did not end";
  }
  return *status == expected ? ""
                             : "it exited with status " + std::to_string(*status) + ", not " +
                                   std::to_string(expected);
}

// Sends kill; PROGRAM takes it, ends with 0, and leaves no event, lock or anything else.
std::string end_with_kill(Process& program, const std::string& text) {
  std::string wrong = send(DEDIVE_REQUEST_KILL, text);
  if (wrong.empty()) {
    wrong = expect_line(program, "kill");
  }
  if (wrong.empty()) {
    wrong = expect_exit(program, 0);
  }
  for (const std::string& name : {kill_name(text), interrupt_name(text)}) {
    if (wrong.empty() && look(name).kind != Kind::nothing) {
      wrong = "after it ended, " + name + " still stands";
    }
  }
  if (wrong.empty() && !others_named(text).empty()) {
    wrong = "after it ended, " + others_named(text).front() + " still stands";
  }
  return wrong;
}

// A target of each kind of text starts, is reachable, and leaves nothing.
void each_text(const std::vector<std::string>& command, Report& report) {
  struct Text {
    const char* label;
    std::string text;
  };
  for (const Text& t : {Text{"ascii", ascii_text()}, Text{"utf8", utf8_text()},
                        Text{"longest", longest_text_of_all()}}) {
    std::string wrong;
    Running program = start_target(command, t.text, wrong);
    if (program) {
      wrong = end_with_kill(*program, t.text);
    }
    report.check(std::string("ready-and-ends-") + t.label, wrong);
  }
}

std::string events_problem(const std::string& text) {
  for (const std::string& name : {kill_name(text), interrupt_name(text)}) {
    const Found found = look(name);
    if (found.kind != Kind::event) {
      return name + " is " + kind_name(found.kind) + ", not an event";
    }
    if (!found.problem.empty()) {
      return name + ": " + found.problem;
    }
  }
  return lock_problem(kill_name(text));
}

// While one target runs: its events, what else it made, its requests, the decoys.
void one_target(const std::vector<std::string>& command, Report& report) {
  const std::string text = ascii_text();
  std::string wrong;
  Running program = start_target(command, text, wrong);
  if (!program) {
    for (const char* name :
         {"events-are-its-own", "nothing-else-made", "interrupt-taken", "request-taken-once",
          "decoys-wake-nothing", "second-is-taken", "kill-before-interrupt"}) {
      report.fail(name, wrong);
    }
    return;
  }
  report.check("events-are-its-own", events_problem(text));
  std::vector<std::string> others = others_named(text);
  others.erase(std::remove(others.begin(), others.end(), lock_path(kill_name(text))), others.end());
  report.check("nothing-else-made", others.empty() ? "" : "it made " + others.front());

  wrong = send(DEDIVE_REQUEST_INTERRUPT, text);
  report.check("interrupt-taken", wrong.empty() ? expect_line(*program, "interrupt") : wrong);

  if (!pause(*program, true)) {
    report.skip("request-taken-once", "a program cannot be stopped here");
  } else {
    for (int i = 0; i < 5 && wrong.empty(); ++i) {
      wrong = send(DEDIVE_REQUEST_INTERRUPT, text);
    }
    pause(*program, false);
    if (wrong.empty()) {
      wrong = expect_line(*program, "interrupt");
    }
    if (wrong.empty()) {
      wrong = expect_quiet(*program, "after five sets taken as one");
    }
    report.check("request-taken-once", wrong);
  }

  // Requests to the names next to its own, each held by a decoy of the kit's: the decoy is
  // set, the program hears nothing, and then its own interrupt is the next it says.
  wrong.clear();
  std::vector<dedive_target*> decoys;
  for (const std::string& near : neighbours(text)) {
    dedive_target* decoy = nullptr;
    if (dedive_target_create(near.c_str(), nullptr, &decoy, nullptr) != DEDIVE_OK) {
      wrong = "the kit could not hold the decoy " + near;
      break;
    }
    decoys.push_back(decoy);
    if (wrong.empty()) {
      wrong = send(DEDIVE_REQUEST_KILL, near);
    }
    if (wrong.empty() && take_sets(decoy, DEDIVE_REQUEST_KILL) != 1) {
      wrong = "the decoy " + near + " was not set";
    }
  }
  if (wrong.empty()) {
    wrong = expect_quiet(*program, "for a request to another name");
  }
  if (wrong.empty()) {
    wrong = send(DEDIVE_REQUEST_INTERRUPT, text);
  }
  if (wrong.empty()) {
    wrong = expect_line(*program, "interrupt");
  }
  for (dedive_target* decoy : decoys) {
    dedive_target_close(decoy);
  }
  report.check("decoys-wake-nothing", wrong);

  {
    Running second = start(command, text);
    wrong = second ? expect_line(*second, "taken") : "the second could not be started";
    if (wrong.empty()) {
      wrong = expect_exit(*second, 3);
    }
    report.check("second-is-taken", wrong);
  }

  if (!pause(*program, true)) {
    report.skip("kill-before-interrupt", "a program cannot be stopped here");
    report.check("ends-on-kill", end_with_kill(*program, text));
    return;
  }
  wrong = send(DEDIVE_REQUEST_INTERRUPT, text);
  if (wrong.empty()) {
    wrong = send(DEDIVE_REQUEST_KILL, text);
  }
  pause(*program, false);
  if (wrong.empty()) {
    wrong = expect_line(*program, "kill");
  }
  if (wrong.empty()) {
    wrong = expect_exit(*program, 0);
  }
  report.check("kill-before-interrupt", wrong);
}

// Killed, it leaves nothing that can be set; the next target of its text starts at once.
void killed_target(const std::vector<std::string>& command, Report& report) {
  const std::string text = ascii_text();
  std::string wrong;
  Running program = start_target(command, text, wrong);
  if (program) {
    kill_hard(*program);
    const dedive_error sent = dedive_send(DEDIVE_REQUEST_KILL, text.c_str(), nullptr);
    if (sent == DEDIVE_OK) {
      wrong = "a request to the killed target was set";
    }
  }
  report.check("killed-leaves-nothing-to-set", wrong);
  wrong.clear();
  Running again = start_target(command, text, wrong);
  report.check("starts-after-a-killed-one", again ? end_with_kill(*again, text) : wrong);
}

// Until the event's pending sets are taken, at most timeout_ms; false if they were not.
bool taken_within(const std::string& event_name, int timeout_ms) {
  for (int waited = 0; pending_sets(event_name) > 0; waited += 2) {
    if (waited >= timeout_ms) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A kill that comes while an interrupt is taken but not yet said is the next line: a target
// that takes requests ahead of saying them (a thread that offers each to another) offers the
// kill in its place. The kit holds the program's output full, so that saying a first interrupt
// waits; then a second interrupt, taken or left pending, then the kill, each a moment after
// the last, in which a port's threads have done what they do with it. Two interrupts before
// the kill mean the second was kept past it.
void kill_passes_an_offered_interrupt(const std::vector<std::string>& command, Report& report) {
  const std::string name = "kill-passes-an-offered-interrupt";
  const std::string text = ascii_text();
  std::string wrong;
  Running program = start_target(command, text, wrong);
  if (program && (pending_sets(interrupt_name(text)) < 0 || !clog_output(*program))) {
    report.skip(name, "a program's output cannot be held full here");
    return;
  }
  if (program) {
    wrong = send(DEDIVE_REQUEST_INTERRUPT, text);
    if (wrong.empty() && !taken_within(interrupt_name(text), start_ms)) {
      wrong = "it did not take an interrupt while its output was full";
    }
    if (wrong.empty()) {
      // Taken, and a moment later being said, which waits for the room.
      std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
      wrong = send(DEDIVE_REQUEST_INTERRUPT, text);
    }
    if (wrong.empty()) {
      // A target that takes requests ahead of saying them takes this one now, and a moment
      // later offers it; one that does not leaves it pending.
      taken_within(interrupt_name(text), quiet_ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
      wrong = send(DEDIVE_REQUEST_KILL, text);
    }
    if (wrong.empty()) {
      // The same for the kill, before the kit reads again and the first line gets through.
      taken_within(kill_name(text), quiet_ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
      wrong = expect_line(*program, "interrupt");
    }
    if (wrong.empty()) {
      wrong = expect_line(*program, "kill");
    }
    if (wrong.empty()) {
      wrong = expect_exit(*program, 0);
    }
  }
  report.check(name, wrong);
}

// A dead target's events, held open for setting since it lived (as a user granted the right
// to set may hold them), with a set pending that it never took: the next target of the text
// makes events of its own, so it hears nothing of that set, and nothing set through what is
// held reaches it, whose rights may grant that user nothing.
void held_by_another_user(const std::vector<std::string>& command, Report& report) {
  const std::string name = "dead-targets-held-events-reach-nothing";
  const std::string why = no_held_events();
  if (!why.empty()) {
    report.skip(name, why);
    return;
  }
  const std::string text = ascii_text();
  std::string wrong;
  std::vector<std::unique_ptr<HeldEvent>> held;
  Running dead = start_target(command, text, wrong);
  if (dead && !pause(*dead, true)) {
    report.skip(name, "a program cannot be stopped here");
    return;
  }
  if (dead) {
    for (const std::string& event : {kill_name(text), interrupt_name(text)}) {
      held.push_back(std::make_unique<HeldEvent>(event));
      if (wrong.empty() && !held.back()->set()) {
        wrong = "the kit could not set " + event + " while the target lived";
      }
    }
    kill_hard(*dead);
  }
  Running next = wrong.empty() ? start_target(command, text, wrong) : Running();
  if (next) {
    wrong = expect_quiet(*next, "for a set sent to the target killed before it");
    for (const std::unique_ptr<HeldEvent>& event : held) {
      if (wrong.empty() && event->set()) {
        wrong = "a set through what was held of the killed target's events went in";
      }
    }
    if (wrong.empty()) {
      wrong = end_with_kill(*next, text);
    }
  }
  report.check(name, wrong);
}

// Whatever is planted under the kill event's name makes the name taken, and stays as it was.
void planted(const std::vector<std::string>& command, Report& report) {
  for (const Kind kind : plantable()) {
    const std::string name = std::string("planted-") + kind_name(kind) + "-is-taken";
    if (kind == Kind::fifo_without_reader) {
      continue;  // of the target's own user, that is a dead target's, which it replaces
    }
    const std::string text = ascii_text();
    if (!plant(kill_name(text), kind, interrupt_name(text))) {
      report.skip(name, "the kit could not plant it");
      continue;
    }
    const std::string before = look(kill_name(text)).fingerprint;
    std::string wrong;
    {
      Running program = start(command, text);
      wrong = program ? expect_line(*program, "taken") : "it could not be started";
      if (program && wrong.empty()) {
        wrong = expect_exit(*program, 3);
      }
    }
    // look() reads the system afresh each time: cppcheck takes it for a pure function.
    // cppcheck-suppress knownConditionTrueFalse
    if (wrong.empty() && look(kill_name(text)).fingerprint != before) {
      wrong = "what was planted changed";
    }
    if (wrong.empty() && look(interrupt_name(text)).kind != Kind::nothing) {
      wrong = "it left its interrupt event";
    }
    if (wrong.empty() && !others_named(text).empty()) {
      wrong = "it left " + others_named(text).front();
    }
    remove_planted(kill_name(text));
    report.check(name, wrong);
  }
}

}  // namespace

void check_target(const std::vector<std::string>& command, Report& report) {
  each_text(command, report);
  one_target(command, report);
  kill_passes_an_offered_interrupt(command, report);
  killed_target(command, report);
  held_by_another_user(command, report);
  planted(command, report);
}

}  // namespace conformance
