// The target API on every platform: the arguments, the names, the handle, fork. Each
// platform's events are behind platform.h.

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "event_names.h"
#include "platform.h"

struct dedive_target {
  dedive::TargetNames names{};
  dedive::Events* events = nullptr;
  long creator = 0;  // only the creating process uses the events and removes the names
  long system_error = 0;
};

static_assert(std::is_trivially_destructible_v<dedive_target>, "freed without a destructor");

namespace {

dedive_error make_target_names(const char* instance_text, dedive::TargetNames& names) {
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
  return dedive::check_event_name(names.interrupt);
}

bool is_creator(const dedive_target* target) {
  return target->creator == dedive::current_process();
}

}  // namespace

extern "C" {

dedive_error dedive_target_create(const char* instance_text, const dedive_target_options* options,
                                  dedive_target** target, long* system_error) {
  if (system_error != nullptr) {
    *system_error = 0;
  }
  if (target == nullptr) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;
  }
  *target = nullptr;
  // No C++ runtime behind the C API: calloc, and a type that needs no destructor.
  void* memory = std::calloc(1, sizeof(dedive_target));
  if (memory == nullptr) {
    return DEDIVE_ERROR_OUT_OF_MEMORY;
  }
  auto* made = new (memory) dedive_target;
  made->creator = dedive::current_process();
  dedive_error error = make_target_names(instance_text, made->names);
  if (error == DEDIVE_OK) {
    error = dedive::create_events(made->names, options, made->events, made->system_error);
  }
  if (error != DEDIVE_OK) {
    if (system_error != nullptr) {
      *system_error = made->system_error;
    }
    dedive_target_close(made);
    return error;
  }
  *target = made;
  return DEDIVE_OK;
}

dedive_error dedive_target_take(dedive_target* target, dedive_request* request) {
  if (target == nullptr || request == nullptr) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;
  }
  *request = DEDIVE_REQUEST_NONE;
  if (!is_creator(target)) {
    return DEDIVE_ERROR_FORKED;
  }
  return dedive::take_request(*target->events, *request, target->system_error);
}

dedive_error dedive_target_wait(dedive_target* target, long timeout_ms, dedive_request* request) {
  dedive_error error = dedive_target_take(target, request);
  if (error != DEDIVE_OK || *request != DEDIVE_REQUEST_NONE || timeout_ms == 0) {
    return error;
  }
  // A wake with nothing to take (a set reset again at once, a pulse) is no time-out: only
  // the deadline ends the wait.
  const dedive::Deadline deadline = dedive::deadline_after(dedive::monotonic_now(), timeout_ms);
  for (;;) {
    error = dedive::wait_for_request(*target->events, deadline, target->system_error);
    if (error == DEDIVE_OK) {
      error = dedive_target_take(target, request);
    }
    if (error != DEDIVE_OK || *request != DEDIVE_REQUEST_NONE ||
        dedive::has_passed(deadline, dedive::monotonic_now())) {
      return error;
    }
  }
}

dedive_waitable dedive_target_waitable(const dedive_target* target, dedive_request request) {
  if (target == nullptr || !is_creator(target)) {
    return dedive::no_waitable;
  }
  return dedive::waitable_of(*target->events, request);
}

const char* dedive_target_event_name(const dedive_target* target, dedive_request request) {
  if (target == nullptr) {
    return nullptr;
  }
  switch (request) {
    case DEDIVE_REQUEST_KILL:
      return target->names.kill;
    case DEDIVE_REQUEST_INTERRUPT:
      return target->names.interrupt;
    case DEDIVE_REQUEST_NONE:
      break;
  }
  return nullptr;
}

long dedive_target_system_error(const dedive_target* target) {
  return target == nullptr ? 0 : target->system_error;
}

void dedive_target_close(dedive_target* target) {
  if (target == nullptr) {
    return;
  }
  dedive::close_events(target->events, is_creator(target));
  std::free(target);
}

}  // extern "C"
