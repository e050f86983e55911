/* dedive library, the sender's side: asks a running target, from within a program, to end or to
 * stop its current work, as the dedive command does but without starting a process.
 *
 *     long system_error;
 *     switch (dedive_send(DEDIVE_REQUEST_KILL, "worker-1", &system_error)) {
 *       case DEDIVE_OK: ...                   set, as `dedive 9 worker-1` would have
 *       case DEDIVE_ERROR_NO_TARGET: ...      not running, or another instance text
 *       case DEDIVE_ERROR_ACCESS_DENIED: ...  the target did not grant this user the right
 *       default: ...                          see dedive_error_text and system_error
 *     }
 *
 * It keeps no state, writes no output, changes no signal disposition, and may be called
 * from any number of threads at once. On POSIX a SIGPIPE that its write raises is taken
 * back, and whatever was pending before is left pending: when a SIGPIPE is pending already,
 * it writes from a short-lived thread of its own. */

#ifndef DEDIVE_SENDER_H
#define DEDIVE_SENDER_H

#include "dedive/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the kill event (DEDIVE_REQUEST_KILL) or the interrupt event (DEDIVE_REQUEST_INTERRUPT)
 * of the instance text (UTF-8), or of the bare names when instance_text is NULL, exactly as
 * `dedive 9|8 [text]` does: the same event name, opened with the right to set it and no
 * more; on POSIX never created, through no link, only a FIFO that a target reads (what
 * stands under the name is looked at before it is opened), one byte (a FIFO too full to take
 * it counts as set). DEDIVE_OK: the event is set, and a live target holds it. Otherwise
 * DEDIVE_ERROR_NO_TARGET, _ACCESS_DENIED, _NOT_AN_EVENT, _NOT_SET, _NAME_TOO_LONG (on POSIX
 * a name over 1023 bytes, which no FIFO can have; on Windows a name of any length that the
 * system takes is opened), _INVALID_ARGUMENT (another request, or a text that is not UTF-8
 * on Windows), _OUT_OF_MEMORY or _SYSTEM. A text with a slash or a backslash, which no target
 * can have, gives DEDIVE_ERROR_NO_TARGET. On Windows the event is opened by the exact UTF-16
 * form of its UTF-8 name, whatever the program's code page. system_error, if not NULL,
 * receives errno or GetLastError() of the call that failed, and 0 otherwise. */
DEDIVE_API dedive_error dedive_send(dedive_request request, const char* instance_text,
                                    long* system_error);

/* dedive_send in the scope given: DEDIVE_SCOPE_GLOBAL sets a target's events made in the
 * global namespace (on Windows; on POSIX the same as dedive_send). */
DEDIVE_API dedive_error dedive_send_in(dedive_request request, const char* instance_text,
                                       dedive_scope scope, long* system_error);

/* Waits until the target of the instance text (NULL: the bare names) has ended, however it
 * ended (it returned, was killed, or closed its target), or until timeout_ms milliseconds
 * have passed (negative: without end), and never returns before either; it never opens the
 * target's process. DEDIVE_OK once it has ended, and at once when there is none (a text with
 * a slash or a backslash has none);
 * DEDIVE_ERROR_TIMED_OUT when it is still there at the deadline; DEDIVE_ERROR_INTERRUPTED
 * when a signal arrived first; DEDIVE_ERROR_ACCESS_DENIED, _NOT_AN_EVENT or _SYSTEM as
 * dedive_send finds them: the waiter needs the right to set the kill event. On POSIX it
 * holds the kill event's FIFO open for writing, writes nothing, and learns from the system
 * the moment the last reader goes: a new target of the same text started meanwhile does not
 * keep it waiting. On Windows it looks every 5 ms (a target of protocol 1.1 is gone with its
 * liveness pipe, one of version 1 with its kill event), and a new target started within
 * those 5 ms continues the wait. When it returns DEDIVE_OK, a new target of the text can
 * start at once, unless the old one was killed: the system lets a killed process's
 * descriptors go one after another, and a create in that moment finds the name taken.
 * Thread-safe, with no state: dedive_end_watch_open and its calls are the same in steps. */
DEDIVE_API dedive_error dedive_wait_for_end(const char* instance_text, dedive_scope scope,
                                            long timeout_ms, long* system_error);

/* A wait for a target's end in steps, for a program that waits in slices (to handle its
 * signals between them) or looks from its own loop: opened once, it follows the target it
 * found, as one dedive_wait_for_end does. Made by dedive_end_watch_open, ended by
 * dedive_end_watch_close; used by one thread at a time. */
typedef struct dedive_end_watch dedive_end_watch;

/* Finds the target of the instance text and starts watching for its end: DEDIVE_OK with
 * *watch set, also when there is no target (its first wait then returns DEDIVE_OK at once),
 * or the errors of dedive_wait_for_end, with *watch NULL. */
DEDIVE_API dedive_error dedive_end_watch_open(const char* instance_text, dedive_scope scope,
                                              dedive_end_watch** watch, long* system_error);

/* Waits up to timeout_ms milliseconds (negative: without end; 0: a look) for the watched
 * target's end, with the results of dedive_wait_for_end. */
DEDIVE_API dedive_error dedive_end_watch_wait(dedive_end_watch* watch, long timeout_ms,
                                              long* system_error);

/* Ends the watch; NULL is ignored. */
DEDIVE_API void dedive_end_watch_close(dedive_end_watch* watch);

/* Sends the kill request, then waits for the end of the target that took it, as
 * dedive_wait_for_end does, the time-out counted from the call: DEDIVE_OK once it has ended.
 * The wait follows the very event it set (on POSIX the descriptor it wrote to), so a target
 * started after it never keeps it waiting. The errors of dedive_send come first:
 * DEDIVE_ERROR_NO_TARGET when no live target took the request. */
DEDIVE_API dedive_error dedive_stop(const char* instance_text, dedive_scope scope, long timeout_ms,
                                    long* system_error);

/* dedive_send_in, dedive_wait_for_end and dedive_stop for a caller that knows whom its target
 * runs as. owner is, on POSIX, a user name or a decimal uid; on Windows an account name
 * ("DOMAIN\user" or "user") or a SID string ("S-1-5-..."); NULL behaves as the calls without
 * it. An event of another owner (on POSIX: a FIFO that another user owns; on Windows: an
 * event whose owner SID is another, or cannot be read: there the sender also opens it with
 * READ_CONTROL, which a libdedive target grants everyone) gives DEDIVE_ERROR_OTHER_OWNER, and
 * nothing is written or set; an owner that names no user gives DEDIVE_ERROR_INVALID_ARGUMENT.
 * In a shared folder or namespace anyone may make an object under a target's name while no
 * target of it lives: only a sender that names the owner is never taken in by one. */
DEDIVE_API dedive_error dedive_send_owned(dedive_request request, const char* instance_text,
                                          dedive_scope scope, const char* owner,
                                          long* system_error);
DEDIVE_API dedive_error dedive_wait_for_end_owned(const char* instance_text, dedive_scope scope,
                                                  const char* owner, long timeout_ms,
                                                  long* system_error);
DEDIVE_API dedive_error dedive_stop_owned(const char* instance_text, dedive_scope scope,
                                          const char* owner, long timeout_ms, long* system_error);

#ifdef __cplusplus
}
#endif

#endif
