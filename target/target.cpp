// What both platforms' target libraries share: the error texts, and the event names.

#include <cstring>

#include "event_names.h"
#include "target_names.h"

namespace dedive {

dedive_error make_target_names(const char* instance_text, TargetNames& names) {
  // A slash would take a POSIX event's path out of its folder, and a backslash names a
  // Windows object namespace: both are refused on every platform, so that a program
  // behaves the same on each.
  if (instance_text != nullptr && std::strpbrk(instance_text, "/\\") != nullptr) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;
  }
  if (!dedive::make_event_name(names.kill, 9, instance_text) ||
      !dedive::make_event_name(names.interrupt, 8, instance_text)) {
    return DEDIVE_ERROR_NAME_TOO_LONG;
  }
  // The interrupt event's name is the longer one.
  return check_event_name(names.interrupt);
}

dedive_error make_send_name(dedive_request request, const char* instance_text, EventName& name,
                            long* system_error) {
  if (system_error != nullptr) {
    *system_error = 0;
  }
  if (request != DEDIVE_REQUEST_KILL && request != DEDIVE_REQUEST_INTERRUPT) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;
  }
  return make_event_name(name, static_cast<std::int32_t>(request), instance_text)
             ? DEDIVE_OK
             : DEDIVE_ERROR_NAME_TOO_LONG;
}

const char* name_of(const TargetNames& names, dedive_request request) {
  switch (request) {
    case DEDIVE_REQUEST_KILL:
      return names.kill;
    case DEDIVE_REQUEST_INTERRUPT:
      return names.interrupt;
    case DEDIVE_REQUEST_NONE:
      break;
  }
  return nullptr;
}

}  // namespace dedive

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
  }
  return "unknown error";
}
