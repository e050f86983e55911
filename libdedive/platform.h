#pragma once

// What each platform gives the library: target_<platform>.cpp the target's events,
// send_<platform>.cpp the setting of an event. The rest of the library, and the command,
// are the same on every platform and name no system type.

#include "deadline.h"
#include "dedive/target.h"
#include "event_names.h"

namespace dedive {

struct TargetNames {
  EventName kill;
  EventName interrupt;
};

// A target's events on this platform: its FIFOs on POSIX, its event HANDLEs on Windows.
struct Events;

// What a target gives for a waitable it does not have.
// NOLINTNEXTLINE(misc-misplaced-const): on Windows a HANDLE, whose value is constant.
extern const dedive_waitable no_waitable;

// DEDIVE_OK for an event name that dedive can open on this platform.
dedive_error check_event_name(const char* event_name);

// The calling process, by which a target knows the process that created it.
long current_process();

// Creates the two events, exclusively, with the rights that options give (NULL: only this
// user's). Nothing is left behind when it fails.
dedive_error create_events(const TargetNames& names, const dedive_target_options* options,
                           Events*& events, long& system_error);

// Takes the pending request without waiting, kill first, and resets what it took.
dedive_error take_request(const Events& events, dedive_request& request, long& system_error);

// The monotonic clock, now.
Moment monotonic_now();

// Returns once a request may be pending, or the deadline has passed. It may return with none
// pending: another process that may set the events may also reset or read them.
dedive_error wait_for_request(const Events& events, const Deadline& deadline, long& system_error);

dedive_waitable waitable_of(const Events& events, dedive_request request);

// Closes the events; only their creator removes their names.
void close_events(Events* events, bool creator);

// Whether a program's sender opens names longer than an EventName holds: on Windows the
// system takes far longer ones; on POSIX no FIFO's file name is that long.
extern const bool sends_long_names;

// Who sets an event, and so what differs between them, on Windows how the name reaches the
// system, on POSIX what keeps a SIGPIPE from ending the process:
// - a program, through dedive_send: the exact UTF-16 form of the UTF-8 name, whatever the
//   program's code page; a SIGPIPE held off in the calling thread alone, since the
//   program's signal dispositions are its own;
// - the command: the name in its code page (UTF-8 under its manifest), with OpenEventA, as
//   it always has; SIGPIPE already ignored, as the command does before anything else.
// Each is its own function, so that a program links only the one it calls: the command
// none of the program's signal handling.
enum class Sender { program, command };

// Opens the existing event of that name with the right to set it and no other, and sets
// it: never creates one.
template <Sender sender>
dedive_error set_event(const char* event_name, long& system_error);

}  // namespace dedive
