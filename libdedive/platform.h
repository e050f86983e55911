#pragma once

// What each platform gives the library: its system calls and nothing else, each below in
// one line. The sequences that use them (create both events and roll back, take kill first,
// wait until a deadline, send) are the same on every platform, in targets.cpp and
// sending.cpp, and name no system type. The POSIX forms are in *_posix.cpp, the Windows
// forms in *_windows.cpp.

#include <cstdint>

#include "deadline.h"
#include "dedive/sender.h"
#include "dedive/target.h"
#include "result.h"

namespace dedive {

// What keeps other creators off an instance text while its target lives: on POSIX a lock
// file, on Windows the liveness pipe.
struct Claim;
// One of a target's events: a FIFO on POSIX, an event HANDLE on Windows.
struct Event;

// NOLINTNEXTLINE(misc-misplaced-const): on Windows a HANDLE, whose value is constant.
extern const dedive_waitable no_waitable;   // what a target gives for a waitable it lacks
extern const std::int64_t longest_wait_ms;  // the longest finite wait of one system call
extern const bool sends_long_names;         // whether dedive_send opens names past an EventName
extern const char* const global_prefix;     // before a name in the global scope ("Global\")

// What comes before the event names of a scope; nullptr for a value that is no scope.
inline const char* scope_prefix(dedive_scope scope) {
  switch (scope) {
    case DEDIVE_SCOPE_SESSION:
      return "";
    case DEDIVE_SCOPE_GLOBAL:
      return global_prefix;
  }
  return nullptr;
}

Result check_event_name(const char* event_name);  // OK for a name this platform's senders open
long current_process();                           // the process by which a target knows its creator
Moment monotonic_now();                           // the monotonic clock, now

Result claim_instance(const char* kill_event_name, Claim*& claim);  // taken, or NAME_TAKEN
void release_claim(Claim* claim, bool creator);                     // any claim, or nullptr

// Creates the event exclusively, with the rights that options give (NULL: this user's only).
Result create_event(const char* event_name, const dedive_target_options* options, Event*& event);
Result take_event(const Event& event, bool& was_set);  // resets it, and says whether it was set
// Returns once either may be set, or timeout_ms (-1: no end, else at most longest_wait_ms) passed.
Result wait_for_either(const Event& kill, const Event& interrupt, std::int64_t timeout_ms);
dedive_waitable waitable_of(const Event& event);     // ready while the event is set
void remove_event_name(Event* event, bool creator);  // any event, or nullptr; the creator's, open
void close_event(Event* event);                      // any event, or nullptr

// Sets the existing event of that UTF-8 name for a program, whose signal handling is its own.
Result set_event(const char* event_name);
// What a wait for a target's end holds: on POSIX the kill FIFO's write end, on Windows the
// names it looks at. dedive_end_watch is this platform's.
Result open_end_watch(const char* kill_event_name, dedive_end_watch*& watch);  // for none too
Result wait_for_end(dedive_end_watch& watch, const Deadline& deadline);  // OK once it has ended
void close_end_watch(dedive_end_watch* watch);                           // any watch, or nullptr

}  // namespace dedive
