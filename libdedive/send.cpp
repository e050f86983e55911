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
dedive_error set_long_name(dedive_request request, const char* instance_text, long& error) {
  // A null text has no length to measure below, so it ends here along with platforms that open no
  // long names; error keeps the caller's 0.
  if (!dedive::sends_long_names || instance_text == nullptr) {
    return DEDIVE_ERROR_NAME_TOO_LONG;
  }
  const char* base = dedive::base_event_name(static_cast<std::int32_t>(request));
  const std::size_t base_length = std::strlen(base);
  const std::size_t text_length = std::strlen(instance_text);
  // One byte for the underscore and one for the terminating NUL: a base of 10 bytes and a text of
  // 300 take 312.
  const std::size_t size = base_length + 1 + text_length + 1;
  auto* name = static_cast<char*>(std::malloc(size));
  if (name == nullptr) {
    return DEDIVE_ERROR_OUT_OF_MEMORY;
  }
  std::snprintf(name, size, "%s_%s", base, instance_text);
  const dedive_error sent = dedive::set_event<dedive::Sender::program>(name, error);
  std::free(name);
  return sent;
}

}  // namespace

extern "C" dedive_error dedive_send(dedive_request request, const char* instance_text,
                                    long* system_error) {
  long error = 0;
  // Stands for any request other than kill or interrupt, for which no name is built and nothing is
  // set.
  dedive_error sent = DEDIVE_ERROR_INVALID_ARGUMENT;
  if (request == DEDIVE_REQUEST_KILL || request == DEDIVE_REQUEST_INTERRUPT) {
    dedive::EventName name;
    // The heap is used only when the fixed buffer's name cannot be made.
    sent = dedive::make_event_name(name, static_cast<std::int32_t>(request), instance_text)
               ? dedive::set_event<dedive::Sender::program>(name, error)
               : set_long_name(request, instance_text, error);
  }
  // Written on success and failure alike, so a refusal before the platform's set gives 0, not a
  // stale value.
  if (system_error != nullptr) {
    *system_error = error;
  }
  return sent;
}
