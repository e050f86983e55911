#pragma once

// What tells a live target's events from a dead one's on Windows, where an event lives on
// while any process holds a handle to it (protocol version 1.1): a named pipe that only the
// target's own process holds, beside its events, and a mark in the events' DACL that says
// they are a target's that has such a pipe.

#include <windows.h>

#include <cstddef>

namespace dedive {

// The liveness pipe of the target whose kill or interrupt event is named event_name (in
// the code page given): "\\.\pipe\VQ_T" and what follows the base event name. False if it
// does not fit.
bool liveness_pipe_name(const char* event_name, UINT code_page, wchar_t* pipe, std::size_t size);

// Whether a target holds that pipe: true also when it cannot tell.
bool liveness_pipe_held(const wchar_t* pipe);

// The ACEs that mark a target's events: READ_CONTROL for the NULL SID, which no one holds,
// and for Everyone, so that any sender can read the mark.
inline constexpr char liveness_mark[] = "(A;;RC;;;S-1-0-0)(A;;RC;;;WD)";

// Whether the event's DACL carries the mark; the handle needs READ_CONTROL.
bool is_marked(HANDLE event);

}  // namespace dedive
