// The sender on every platform: the request's event name, the owner asked for, then the
// platform's set.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "deadline.h"
#include "dedive/sender.h"
#include "event_names.h"
#include "platform.h"
#include "sender_watch.h"

namespace {

// What every sender's call names: the scope's prefix, and the owner when one is asked for,
// which the caller releases. A text with a slash or a backslash names no target on any
// platform, and nothing is looked at for it: a target refuses it, and on POSIX its path would
// leave the events' folder, on Windows it would name an object namespace that anyone can make.
struct Sending {
  dedive::Result result;
  const char* prefix = nullptr;
  dedive::Owner* owner = nullptr;
  bool names_none = false;
};

Sending prepare(const char* instance_text, dedive_scope scope, const char* owner_name) {
  Sending sending;
  sending.names_none = dedive::has_separator(instance_text);
  sending.prefix = dedive::scope_prefix(scope);
  sending.result = sending.prefix == nullptr ? dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT)
                                             : dedive::resolve_owner(owner_name, sending.owner);
  return sending;
}

// A name longer than an EventName holds, on the heap, where the platform opens such names.
dedive::Result set_long_name(const Sending& sending, dedive_request request,
                             const char* instance_text) {
  if (!dedive::sends_long_names || instance_text == nullptr) {
    return dedive::failure(DEDIVE_ERROR_NAME_TOO_LONG);
  }
  const char* base = dedive::base_event_name(static_cast<std::int32_t>(request));
  const std::size_t size =
      std::strlen(sending.prefix) + std::strlen(base) + 1 + std::strlen(instance_text) + 1;
  auto* name = static_cast<char*>(std::malloc(size));
  if (name == nullptr) {
    return dedive::failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  std::snprintf(name, size, "%s%s_%s", sending.prefix, base, instance_text);
  const dedive::Result result = dedive::set_event(name, sending.owner);
  std::free(name);
  return result;
}

dedive::Result send_prepared(const Sending& sending, dedive_request request,
                             const char* instance_text) {
  if (sending.names_none) {
    return dedive::failure(DEDIVE_ERROR_NO_TARGET);
  }
  dedive::EventName name;
  return dedive::make_event_name(name, sending.prefix, static_cast<std::int32_t>(request),
                                 instance_text)
             ? dedive::set_event(name, sending.owner)
             : set_long_name(sending, request, instance_text);
}

dedive::Result send(dedive_request request, const char* instance_text, dedive_scope scope,
                    const char* owner) {
  if (request != DEDIVE_REQUEST_KILL && request != DEDIVE_REQUEST_INTERRUPT) {
    return dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  const Sending sending = prepare(instance_text, scope, owner);
  const dedive::Result result =
      sending.result.ok() ? send_prepared(sending, request, instance_text) : sending.result;
  dedive::release_owner(sending.owner);
  return result;
}

// The watch of the kill event's target; a name that no event can have (too long to open, or
// a text that no target can have) has none, and is watched as such. With set, the kill
// event is set first, and the watch follows what was set.
dedive::Result watch_prepared(const Sending& sending, const char* instance_text, bool set,
                              dedive_end_watch*& watch) {
  if (set && sending.names_none) {
    return dedive::failure(DEDIVE_ERROR_NO_TARGET);
  }
  dedive::EventName name;
  const bool named =
      !sending.names_none &&
      dedive::make_event_name(name, sending.prefix, DEDIVE_REQUEST_KILL, instance_text);
  if (!set) {
    return dedive::open_end_watch(named ? name : nullptr, sending.owner, watch);
  }
  if (named) {
    return dedive::set_and_watch(name, sending.owner, watch);
  }
  const dedive::Result result = set_long_name(sending, DEDIVE_REQUEST_KILL, instance_text);
  return result.ok() ? dedive::open_end_watch(nullptr, sending.owner, watch) : result;
}

dedive::Result open_watch(const char* instance_text, dedive_scope scope, const char* owner,
                          bool set, dedive_end_watch*& watch) {
  watch = nullptr;
  const Sending sending = prepare(instance_text, scope, owner);
  const dedive::Result result =
      sending.result.ok() ? watch_prepared(sending, instance_text, set, watch) : sending.result;
  dedive::release_owner(sending.owner);
  if (!result.ok()) {
    dedive::close_end_watch(watch);
    watch = nullptr;
  }
  return result;
}

dedive::Result wait_for_end(const char* instance_text, dedive_scope scope, const char* owner,
                            bool set, const dedive::Deadline& deadline) {
  dedive_end_watch* watch = nullptr;
  dedive::Result result = open_watch(instance_text, scope, owner, set, watch);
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

dedive_error dedive::open_sender_watch(const char* instance_text, dedive_scope scope,
                                       const char* owner, bool set, dedive_end_watch** watch,
                                       long* system_error) {
  if (watch == nullptr) {
    return reported(failure(DEDIVE_ERROR_INVALID_ARGUMENT), system_error);
  }
  return reported(open_watch(instance_text, scope, owner, set, *watch), system_error);
}

extern "C" {

dedive_error dedive_send(dedive_request request, const char* instance_text, long* system_error) {
  return reported(send(request, instance_text, DEDIVE_SCOPE_SESSION, nullptr), system_error);
}

dedive_error dedive_send_in(dedive_request request, const char* instance_text, dedive_scope scope,
                            long* system_error) {
  return reported(send(request, instance_text, scope, nullptr), system_error);
}

dedive_error dedive_send_owned(dedive_request request, const char* instance_text,
                               dedive_scope scope, const char* owner, long* system_error) {
  return reported(send(request, instance_text, scope, owner), system_error);
}

dedive_error dedive_wait_for_end(const char* instance_text, dedive_scope scope, long timeout_ms,
                                 long* system_error) {
  return dedive_wait_for_end_owned(instance_text, scope, nullptr, timeout_ms, system_error);
}

dedive_error dedive_wait_for_end_owned(const char* instance_text, dedive_scope scope,
                                       const char* owner, long timeout_ms, long* system_error) {
  return reported(wait_for_end(instance_text, scope, owner, false, deadline_from_now(timeout_ms)),
                  system_error);
}

dedive_error dedive_end_watch_open(const char* instance_text, dedive_scope scope,
                                   dedive_end_watch** watch, long* system_error) {
  if (watch == nullptr) {
    return reported(dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT), system_error);
  }
  return reported(open_watch(instance_text, scope, nullptr, false, *watch), system_error);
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
  return dedive_stop_owned(instance_text, scope, nullptr, timeout_ms, system_error);
}

dedive_error dedive_stop_owned(const char* instance_text, dedive_scope scope, const char* owner,
                               long timeout_ms, long* system_error) {
  // The time-out runs from the call, the send's time included.
  return reported(wait_for_end(instance_text, scope, owner, true, deadline_from_now(timeout_ms)),
                  system_error);
}

}  // extern "C"
