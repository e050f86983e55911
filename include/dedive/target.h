/* dedive library, the target's side: makes a program a target of the dedive command.
 *
 * A target creates its kill event and its interrupt event, then waits for requests, in
 * its own event loop or with dedive_target_wait:
 *
 *     dedive_target* target;
 *     if (dedive_target_create("worker-1", NULL, &target, NULL) != DEDIVE_OK) ...
 *     dedive_request request;
 *     while (dedive_target_wait(target, -1, &request) == DEDIVE_OK &&
 *            request != DEDIVE_REQUEST_KILL) {
 *       ... an interrupt: stop the current work ...
 *     }
 *     dedive_target_close(target);
 *
 * `dedive 9 worker-1` then asks this process to end, `dedive 8 worker-1` to stop its
 * current work. The library keeps no global state but a count of forks (on POSIX, by
 * pthread_atfork), installs no signal handlers, starts no threads and writes no output. A
 * handle is used by one thread at a time, and belongs to the process that created it: in a
 * child made by fork, call dedive_target_close at once (it closes the child's copies and
 * leaves the names alone), so that the events end with the parent; waits and takes there
 * give DEDIVE_ERROR_FORKED. A child is known as one whatever its pid, which a PID
 * namespace of its own may make its parent's. The names and objects it makes
 * are the dedive protocol, version 1 (doc/protocol.md, installed with the documents). */

#ifndef DEDIVE_TARGET_H
#define DEDIVE_TARGET_H

#include "dedive/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A target's two events. Made by dedive_target_create, ended by dedive_target_close. */
typedef struct dedive_target dedive_target;

/* Who else may set the events. Zero-initialise, then set what you need. By default only
 * the creating user may, and SYSTEM on Windows (root may always on POSIX). */
typedef struct dedive_target_options {
  /* Windows: the events' whole security descriptor in SDDL, for example
   * "D:P(A;;GA;;;SY)(A;;0x00100002;;;BA)" to let Administrators set a LocalSystem
   * service's events. dedive needs EVENT_MODIFY_STATE (0x0002). Ignored on POSIX. */
  const char* windows_sddl;
  /* POSIX: the FIFOs' mode, for example 0620 to let the group set them; 0 means 0600.
   * Only write bits may go beyond the owner: a reader could take the requests. Ignored
   * on Windows. */
  unsigned int posix_mode;
} dedive_target_options;

/* Creates the kill event and the interrupt event of the instance text (UTF-8), or the bare
 * names when instance_text is NULL; options may be NULL. Creation is exclusive: a name that
 * is held gives DEDIVE_ERROR_NAME_TAKEN, and of any number of processes creating one name
 * at once exactly one succeeds. On POSIX a FIFO that this user's dead target left behind is
 * replaced, and a request sent meanwhile finds no target; a user granted the right to set
 * can hold nothing that keeps the name from a new target. On Windows the same holds of a
 * dead target's events that another process holds open: they are taken over, reset. Each
 * target holds three file descriptors on POSIX (a FIFO per event and a lock file) and three
 * handles on Windows (its events and a liveness pipe). Event names that dedive could not
 * open are refused: on Windows 260 UTF-16 characters or more, on POSIX a FIFO's file name
 * over NAME_MAX bytes. system_error, if not NULL, receives errno or GetLastError() for
 * DEDIVE_ERROR_SYSTEM, and 0 otherwise. */
DEDIVE_API dedive_error dedive_target_create(const char* instance_text,
                                             const dedive_target_options* options,
                                             dedive_target** target, long* system_error);

/* dedive_target_create in the scope given: DEDIVE_SCOPE_GLOBAL makes the events on Windows
 * in the global namespace, for a service whose senders run in users' sessions; without
 * SeCreateGlobalPrivilege outside session 0 it gives DEDIVE_ERROR_NO_PRIVILEGE. Its senders
 * use dedive_send_in with the same scope; dedive(1) looks in its session only. On POSIX the
 * same as dedive_target_create. */
DEDIVE_API dedive_error dedive_target_create_in(const char* instance_text, dedive_scope scope,
                                                const dedive_target_options* options,
                                                dedive_target** target, long* system_error);

/* Waits up to timeout_ms milliseconds (negative: without end) for a request and takes it:
 * DEDIVE_REQUEST_KILL, DEDIVE_REQUEST_INTERRUPT, or DEDIVE_REQUEST_NONE once the time-out
 * has passed, and never before, whatever another process does to the events. Kill comes
 * first when both are pending; each request is reported once, however many times it was
 * sent before it was taken. Whoever may set the events may also take a set back before the
 * target sees it: on Windows by ResetEvent or PulseEvent, on POSIX (the target's own user,
 * who may read the FIFOs) by reading it. */
DEDIVE_API dedive_error dedive_target_wait(dedive_target* target, long timeout_ms,
                                           dedive_request* request);

/* Takes the pending request without waiting, as dedive_target_wait with a time-out of 0.
 * Call it when your event loop finds a waitable of dedive_target_waitable ready, and act on
 * what it returns: a ready waitable means that a request is pending, not which one. */
DEDIVE_API dedive_error dedive_target_take(dedive_target* target, dedive_request* request);

/* A waitable is ready while a request of its kind is pending, and stays ready until
 * dedive_target_take takes it; the same loop serves every platform. Owned by the target: do
 * not close it (give a loop that closes what it is given, such as asio's
 * windows::object_handle, a DuplicateHandle copy). */
#ifdef _WIN32
/* A HANDLE of a manual-reset event, for WaitForMultipleObjects and the like. */
typedef void* dedive_waitable;
#else
/* A file descriptor, readable while a request is pending, for poll, epoll, libuv or asio. */
typedef int dedive_waitable;
#endif

/* The waitable of the kill event or the interrupt event; -1 (NULL on Windows) for another
 * request, a NULL target, or in a process that did not create the target (a forked child). */
DEDIVE_API dedive_waitable dedive_target_waitable(const dedive_target* target,
                                                  dedive_request request);

/* The event name of the kill event or the interrupt event (UTF-8), for messages; NULL for
 * another request or a NULL target. Valid until dedive_target_close. */
DEDIVE_API const char* dedive_target_event_name(const dedive_target* target,
                                                dedive_request request);

/* errno or GetLastError() of the target's last DEDIVE_ERROR_SYSTEM, or 0. */
DEDIVE_API long dedive_target_system_error(const dedive_target* target);

/* Removes the events and frees the target; NULL is ignored. On POSIX a name is removed only
 * while it still is this target's FIFO, and only by the process that created the target:
 * in a forked child it closes that child's copies of the events and nothing else. */
DEDIVE_API void dedive_target_close(dedive_target* target);

#ifdef __cplusplus
}
#endif

#endif
