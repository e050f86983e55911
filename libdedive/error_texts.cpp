/*
 * Maps an error code to a short English phrase through one switch, with no state and no
 * allocation.
 */
#include "dedive/target.h"

// The text is a string literal: it stays valid for the whole run, and the caller must neither free
// nor change it.
extern "C" const char* dedive_error_text(dedive_error error) {
  switch (error) {
    case DEDIVE_OK:
      return "no error";
    case DEDIVE_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case DEDIVE_ERROR_NAME_TOO_LONG:
      return "instance text too long for an event name";
    case DEDIVE_ERROR_NAME_TAKEN:
      return "event name taken by another process";
    case DEDIVE_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case DEDIVE_ERROR_INTERRUPTED:
      return "interrupted by a signal";
    case DEDIVE_ERROR_SYSTEM:
      return "system call failed";
    case DEDIVE_ERROR_FORKED:
      return "target used in a process that did not create it";
    case DEDIVE_ERROR_NO_TARGET:
      return "no live target of that name";
    case DEDIVE_ERROR_ACCESS_DENIED:
      return "no right to set that event";
    case DEDIVE_ERROR_NOT_AN_EVENT:
      return "something other than an event holds that name";
    case DEDIVE_ERROR_NOT_SET:
      return "event opened but not set";
    case DEDIVE_ERROR_TIMED_OUT:
      return "target still there at the deadline";
    case DEDIVE_ERROR_NO_PRIVILEGE:
      return "no privilege to create global objects";
    case DEDIVE_ERROR_OTHER_OWNER:
      return "the event is another user's";
  }
  // A value that matches no case ends here, so the caller never gets a null pointer. With no
  // default label, a compiler that checks enum switches can report a code left without a text.
  return "unknown error";
}
