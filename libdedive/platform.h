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
// The user whom a sender expects its target to run as: a uid on POSIX, a SID on Windows.
struct Owner;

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

// Creates the event exclusively, with the rights that options give (NULL: this user's only),
// in a state in which no sender's set of it yet succeeds; publish_event makes it live, once
// both of a target's events are made, so that no sender is told OK for a create that fails.
Result create_event(const char* event_name, const dedive_target_options* options, Event*& event);
Result publish_event(Event& event);
Result take_event(const Event& event, bool& was_set);  // resets it, and says whether it was set
// Returns once either may be set, or timeout_ms (-1: no end, else at most longest_wait_ms) passed.
Result wait_for_either(const Event& kill, const Event& interrupt, std::int64_t timeout_ms);
dedive_waitable waitable_of(const Event& event);     // ready while the event is set
void remove_event_name(Event* event, bool creator);  // any event, or nullptr; the creator's, open
void close_event(Event* event);                      // any event, or nullptr

// The owner of that name (a user name or a decimal uid on POSIX, an account name or a SID
// string on Windows): nullptr for a nullptr name, INVALID_ARGUMENT for one that names no user.
Result resolve_owner(const char* name, Owner*& owner);
void release_owner(Owner* owner);  // any owner, or nullptr

// Sets the existing event of that UTF-8 name for a program, whose signal handling is its own;
// with an owner (nullptr: anyone's), only an event of that owner (OTHER_OWNER otherwise).
Result set_event(const char* event_name, const Owner* owner);
// What a wait for a target's end holds: on POSIX the kill FIFO's write end, on Windows the
// names it looks at. dedive_end_watch is this platform's.
Result open_end_watch(const char* kill_event_name, const Owner* owner,
                      dedive_end_watch*& watch);  // for none too
// Sets the kill event as set_event does and watches the end of the very target that took it,
// from what it set (on POSIX the descriptor it wrote to): a successor is never waited for.
Result set_and_watch(const char* kill_event_name, const Owner* owner, dedive_end_watch*& watch);
Result wait_for_end(dedive_end_watch& watch, const Deadline& deadline);  // OK once it has ended
void close_end_watch(dedive_end_watch* watch);                           // any watch, or nullptr

}  // namespace dedive
