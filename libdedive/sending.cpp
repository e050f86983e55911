// The sender on every platform: the request's event name, then the platform's set.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dedive/sender.h"
#include "event_names.h"
#include "platform.h"

namespace {

// A name longer than an EventName holds, on the heap, where the platform opens such names.
dedive::Result set_long_name(dedive_request request, const char* instance_text) {
  if (!dedive::sends_long_names || instance_text == nullptr) {
    return dedive::failure(DEDIVE_ERROR_NAME_TOO_LONG);
  }
  const char* base = dedive::base_event_name(static_cast<std::int32_t>(request));
  const std::size_t size = std::strlen(base) + 1 + std::strlen(instance_text) + 1;
  auto* name = static_cast<char*>(std::malloc(size));
  if (name == nullptr) {
    return dedive::failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  std::snprintf(name, size, "%s_%s", base, instance_text);
  const dedive::Result result = dedive::set_event(name);
  std::free(name);
  return result;
}

dedive::Result send(dedive_request request, const char* instance_text) {
  if (request != DEDIVE_REQUEST_KILL && request != DEDIVE_REQUEST_INTERRUPT) {
    return dedive::failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  dedive::EventName name;
  return dedive::make_event_name(name, static_cast<std::int32_t>(request), instance_text)
             ? dedive::set_event(name)
             : set_long_name(request, instance_text);
}

}  // namespace

extern "C" dedive_error dedive_send(dedive_request request, const char* instance_text,
                                    long* system_error) {
  const dedive::Result result = send(request, instance_text);
  if (system_error != nullptr) {
    *system_error = result.system_error;
  }
  return result.error;
}
