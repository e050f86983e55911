// The sender on every platform: the request's event name, then the platform's set.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "deadline.h"
#include "dedive/sender.h"
#include "event_names.h"
#include "platform.h"

namespace {

// A name longer than an EventName holds, on the heap, where the platform opens such names.
dedive::Result set_long_name(const char* prefix, dedive_request request,
                             const char* instance_text) {
  if (!dedive::sends_long_names || instance_text == nullptr) {
    return dedive::failure(DEDIVE_ERROR_NAME_TOO_LONG);
  }
  const char* base = dedive::base_event_name(static_cast<std::int32_t>(request));
  const std::size_t size =
      std::strlen(prefix) + std::strlen(base) + 1 + std::strlen(instance_text) + 1;
  auto* name = static_cast<char*>(std::malloc(size));
  if (name == nullptr) {
    return dedive::failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  std::snprintf(name, size, "%s%s_%s", prefix, base, instance_text);
  const dedive::Result result = dedive::set_event(name);
  std::free(name);
  return result;
}

dedive::Result send(dedive_request request, const char* instance_text, dedive_scope scope) {
  const char* prefix = dedive::scope_prefix(scope);
  if ((request != DEDIVE_REQUEST_KILL && request != DEDIVE_REQUEST_INTERRUPT) ||
      prefix == nullptr) {
    return dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  if (!dedive::names_a_target(instance_text)) {
    return dedive::failure(DEDIVE_ERROR_NO_TARGET);
  }
  dedive::EventName name;
  return dedive::make_event_name(name, prefix, static_cast<std::int32_t>(request), instance_text)
             ? dedive::set_event(name)
             : set_long_name(prefix, request, instance_text);
}

// The watch of the kill event's target; a name that no event can have (too long to open)
// has none, and is watched as such.
dedive::Result open_watch(const char* instance_text, dedive_scope scope, dedive_end_watch*& watch) {
  watch = nullptr;
  const char* prefix = dedive::scope_prefix(scope);
  if (prefix == nullptr) {
    return dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  dedive::EventName name;
  const bool named = dedive::names_a_target(instance_text) &&
                     dedive::make_event_name(name, prefix, DEDIVE_REQUEST_KILL, instance_text);
  const dedive::Result result = dedive::open_end_watch(named ? name : nullptr, watch);
  if (!result.ok()) {
    dedive::close_end_watch(watch);
    watch = nullptr;
  }
  return result;
}

dedive::Result wait_for_end(const char* instance_text, dedive_scope scope,
                            const dedive::Deadline& deadline) {
  dedive_end_watch* watch = nullptr;
  dedive::Result result = open_watch(instance_text, scope, watch);
  if (result.ok()) {
    result = dedive::wait_for_end(*watch, deadline);
  }
  dedive::close_end_watch(watch);
  return result;
}

dedive_error reported(const dedive::Result& result, long* system_error) {
  if (system_error != nullptr) {
    *system_error = result.system_error;
  }
  return result.error;
}

dedive::Deadline deadline_from_now(long timeout_ms) {
  return dedive::deadline_after(dedive::monotonic_now(), timeout_ms);
}

}  // namespace

extern "C" {

dedive_error dedive_send(dedive_request request, const char* instance_text, long* system_error) {
  return reported(send(request, instance_text, DEDIVE_SCOPE_SESSION), system_error);
}

dedive_error dedive_send_in(dedive_request request, const char* instance_text, dedive_scope scope,
                            long* system_error) {
  return reported(send(request, instance_text, scope), system_error);
}

dedive_error dedive_wait_for_end(const char* instance_text, dedive_scope scope, long timeout_ms,
                                 long* system_error) {
  return reported(wait_for_end(instance_text, scope, deadline_from_now(timeout_ms)), system_error);
}

dedive_error dedive_end_watch_open(const char* instance_text, dedive_scope scope,
                                   dedive_end_watch** watch, long* system_error) {
  if (watch == nullptr) {
    return reported(dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT), system_error);
  }
  return reported(open_watch(instance_text, scope, *watch), system_error);
}

dedive_error dedive_end_watch_wait(dedive_end_watch* watch, long timeout_ms, long* system_error) {
  if (watch == nullptr) {
    return reported(dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT), system_error);
  }
  return reported(dedive::wait_for_end(*watch, deadline_from_now(timeout_ms)), system_error);
}

void dedive_end_watch_close(dedive_end_watch* watch) { dedive::close_end_watch(watch); }

dedive_error dedive_stop(const char* instance_text, dedive_scope scope, long timeout_ms,
                         long* system_error) {
  // The time-out runs from the call, the send's time included.
  const dedive::Deadline deadline = deadline_from_now(timeout_ms);
  dedive::Result result = send(DEDIVE_REQUEST_KILL, instance_text, scope);
  if (result.ok()) {
    result = wait_for_end(instance_text, scope, deadline);
  }
  return reported(result, system_error);
}

}  // extern "C"
