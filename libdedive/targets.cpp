// The target API on every platform: the arguments, the names, the handle and fork, and the
// sequences of each call, made of the platform's steps (platform.h).

#include <cstring>

#include "allocation.h"
#include "event_names.h"
#include "platform.h"

struct dedive_target {
  dedive::EventName names[2]{};                   // kill, interrupt
  dedive::Claim* claim = nullptr;                 // held for the target's whole life
  dedive::Event* events[2] = {nullptr, nullptr};  // kill first: it is taken first
  long creator = 0;  // only the creating process uses the events and removes the names
  long system_error = 0;
};

namespace {

constexpr dedive_request requests[2] = {DEDIVE_REQUEST_KILL, DEDIVE_REQUEST_INTERRUPT};

// The index of the request's event and name, or -1.
int index_of(dedive_request request) {
  switch (request) {
    case DEDIVE_REQUEST_KILL:
      return 0;
    case DEDIVE_REQUEST_INTERRUPT:
      return 1;
    case DEDIVE_REQUEST_NONE:
      break;
  }
  return -1;
}

dedive::Result make_names(const char* instance_text, dedive_scope scope, dedive_target& target) {
  const char* prefix = dedive::scope_prefix(scope);
  if (prefix == nullptr) {
    return dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  // A slash would take a POSIX event's path out of its folder, and a backslash names a
  // Windows object namespace: both are refused on every platform, so that a program
  // behaves the same on each.
  if (instance_text != nullptr && std::strpbrk(instance_text, "/\\") != nullptr) {
    return dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  for (int i = 0; i < 2; ++i) {
    if (!dedive::make_event_name(target.names[i], prefix, requests[i], instance_text)) {
      return dedive::failure(DEDIVE_ERROR_NAME_TOO_LONG);
    }
  }
  // The interrupt event's name is the longer one.
  return dedive::check_event_name(target.names[1]);
}

bool is_creator(const dedive_target* target) {
  return target->creator == dedive::current_process();
}

// Keeps the system error of a failed step for dedive_target_system_error.
dedive_error kept(dedive_target& target, const dedive::Result& result) {
  if (result.error == DEDIVE_ERROR_SYSTEM) {
    target.system_error = result.system_error;
  }
  return result.error;
}

}  // namespace

extern "C" {

dedive_error dedive_target_create(const char* instance_text, const dedive_target_options* options,
                                  dedive_target** target, long* system_error) {
  return dedive_target_create_in(instance_text, DEDIVE_SCOPE_SESSION, options, target,
                                 system_error);
}

dedive_error dedive_target_create_in(const char* instance_text, dedive_scope scope,
                                     const dedive_target_options* options, dedive_target** target,
                                     long* system_error) {
  if (system_error != nullptr) {
    *system_error = 0;
  }
  if (target == nullptr) {
    return DEDIVE_ERROR_INVALID_ARGUMENT;
  }
  *target = nullptr;
  auto* made = dedive::allocate<dedive_target>();
  if (made == nullptr) {
    return DEDIVE_ERROR_OUT_OF_MEMORY;
  }
  made->creator = dedive::current_process();
  dedive::Result result = make_names(instance_text, scope, *made);
  // The claim first: while it is held, whatever stands under the events' names is no live
  // target's, and may be replaced.
  if (result.ok()) {
    result = dedive::claim_instance(made->names[0], made->claim);
  }
  // Both events are made before either is published: a sender told OK has reached a target
  // whose create can no longer fail for want of a name.
  for (int i = 0; i < 2 && result.ok(); ++i) {
    result = dedive::create_event(made->names[i], options, made->events[i]);
  }
  for (int i = 0; i < 2 && result.ok(); ++i) {
    result = dedive::publish_event(*made->events[i]);
  }
  if (!result.ok()) {
    if (system_error != nullptr) {
      *system_error = result.error == DEDIVE_ERROR_SYSTEM ? result.system_error : 0;
    }
    dedive_target_close(made);
    return result.error;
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
  // Kill first: an interrupt pending with it waits for the next take.
  for (int i = 0; i < 2; ++i) {
    bool was_set = false;
    const dedive::Result result = dedive::take_event(*target->events[i], was_set);
    if (!result.ok() || was_set) {
      *request = was_set ? requests[i] : DEDIVE_REQUEST_NONE;
      return kept(*target, result);
    }
  }
  return DEDIVE_OK;
}

dedive_error dedive_target_wait(dedive_target* target, long timeout_ms, dedive_request* request) {
  dedive_error error = dedive_target_take(target, request);
  if (error != DEDIVE_OK || *request != DEDIVE_REQUEST_NONE || timeout_ms == 0) {
    return error;
  }
  // A wake with nothing to take (a set reset again at once, a pulse, a long wait in parts)
  // is no time-out: only the deadline ends the wait.
  const dedive::Deadline deadline = dedive::deadline_after(dedive::monotonic_now(), timeout_ms);
  for (;;) {
    const std::int64_t left = deadline.endless ? -1
                                               : dedive::ms_until(deadline, dedive::monotonic_now(),
                                                                  dedive::longest_wait_ms);
    if (left == 0) {
      return DEDIVE_OK;
    }
    const dedive::Result waited =
        dedive::wait_for_either(*target->events[0], *target->events[1], left);
    if (!waited.ok()) {
      return kept(*target, waited);
    }
    error = dedive_target_take(target, request);
    if (error != DEDIVE_OK || *request != DEDIVE_REQUEST_NONE) {
      return error;
    }
  }
}

dedive_waitable dedive_target_waitable(const dedive_target* target, dedive_request request) {
  const int index = index_of(request);
  if (target == nullptr || index < 0 || !is_creator(target)) {
    return dedive::no_waitable;
  }
  return dedive::waitable_of(*target->events[index]);
}

const char* dedive_target_event_name(const dedive_target* target, dedive_request request) {
  const int index = index_of(request);
  return target == nullptr || index < 0 ? nullptr : target->names[index];
}

long dedive_target_system_error(const dedive_target* target) {
  return target == nullptr ? 0 : target->system_error;
}

void dedive_target_close(dedive_target* target) {
  if (target == nullptr) {
    return;
  }
  // The names go while the claim keeps other creators away; then the interrupt event, the
  // claim, and the kill event last: a wait for this target's end wakes as the kill event
  // closes, and by then a new target of the text can start. A forked child only closes its
  // copies.
  const bool creator = is_creator(target);
  for (dedive::Event* event : target->events) {
    dedive::remove_event_name(event, creator);
  }
  dedive::close_event(target->events[1]);
  dedive::release_claim(target->claim, creator);
  dedive::close_event(target->events[0]);
  dedive::release(target);
}

}  // extern "C"
