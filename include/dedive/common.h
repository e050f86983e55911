/* dedive library: what its two sides share, the target's (dedive/target.h) and the
 * sender's (dedive/sender.h). Link libdedive (CMake dedive::dedive, pkg-config dedive),
 * or its static form with DEDIVE_STATIC defined (dedive::dedive_static defines it). */

#ifndef DEDIVE_COMMON_H
#define DEDIVE_COMMON_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DEDIVE_STATIC)
#define DEDIVE_API
#elif defined(_WIN32)
#if defined(DEDIVE_BUILDING)
#define DEDIVE_API __declspec(dllexport)
#else
#define DEDIVE_API __declspec(dllimport)
#endif
#else
#define DEDIVE_API __attribute__((visibility("default")))
#endif

/* The numbers are part of the ABI: they never change. */
typedef enum dedive_error {
  DEDIVE_OK = 0,
  DEDIVE_ERROR_INVALID_ARGUMENT = 1, /* a null pointer, an option or a request that is not
                                        allowed, or a text that is not UTF-8 (Windows); for
                                        dedive_target_create also an instance text with a
                                        slash or a backslash, which dedive_send reports as
                                        DEDIVE_ERROR_NO_TARGET: no target can have it */
  DEDIVE_ERROR_NAME_TOO_LONG = 2,    /* an event name longer than dedive can open here */
  DEDIVE_ERROR_NAME_TAKEN = 3,       /* a live target, or anything else, holds a name */
  DEDIVE_ERROR_OUT_OF_MEMORY = 4,
  DEDIVE_ERROR_INTERRUPTED = 5, /* a signal arrived while waiting; nothing was taken */
  DEDIVE_ERROR_SYSTEM = 6,      /* a system call failed: see the system error */
  DEDIVE_ERROR_FORKED = 7,      /* the handle was used in a process that did not create it */
  /* What dedive_send (dedive/sender.h) found: */
  DEDIVE_ERROR_NO_TARGET = 8,     /* no event of that name, or none that a live target reads */
  DEDIVE_ERROR_ACCESS_DENIED = 9, /* an event that this process may not set: on POSIX also
                                     a dead target's FIFO, which a sender without the right
                                     cannot tell from a live one */
  DEDIVE_ERROR_NOT_AN_EVENT = 10, /* something else under the event's name, whoever owns it */
  DEDIVE_ERROR_NOT_SET = 11,      /* the event was opened, but could not be set */
  /* What dedive_wait_for_end and dedive_stop (dedive/sender.h) found: */
  DEDIVE_ERROR_TIMED_OUT = 12, /* the target was still there at the deadline */
  /* What dedive_target_create_in found: */
  DEDIVE_ERROR_NO_PRIVILEGE = 13, /* (Windows) no SeCreateGlobalPrivilege, which a target in
                                     the global namespace needs outside session 0 */
  /* What the senders given an owner (dedive_send_owned and the like) found: */
  DEDIVE_ERROR_OTHER_OWNER = 14 /* the event (on POSIX the FIFO) is not the owner's named, or
                                   its owner cannot be read: nothing was written or set */
} dedive_error;

/* The numbers are dedive's signal arguments. */
typedef enum dedive_request {
  DEDIVE_REQUEST_NONE = 0, /* nothing pending: the wait timed out */
  DEDIVE_REQUEST_INTERRUPT = 8,
  DEDIVE_REQUEST_KILL = 9
} dedive_request;

/* Where a target's events are named. DEDIVE_SCOPE_SESSION: in the namespace of the creating
 * process's session, where dedive(1) looks. DEDIVE_SCOPE_GLOBAL: on Windows in the global
 * namespace ("Global\" before each name), where a service's events (session 0) can be
 * reached from a user's session; creating them there needs SeCreateGlobalPrivilege, which
 * services, LocalSystem and elevated administrators hold. POSIX systems have one namespace,
 * and there the scope changes nothing. */
typedef enum dedive_scope { DEDIVE_SCOPE_SESSION = 0, DEDIVE_SCOPE_GLOBAL = 1 } dedive_scope;

/* A short English text for the error, never NULL. */
DEDIVE_API const char* dedive_error_text(dedive_error error);

#ifdef __cplusplus
}
#endif

#endif
