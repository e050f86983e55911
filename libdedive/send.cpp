// The sender on every platform: the request's event name, then the platform's set.

#include <cstdint>

#include "dedive/sender.h"
#include "event_names.h"
#include "platform.h"

extern "C" dedive_error dedive_send(dedive_request request, const char* instance_text,
                                    long* system_error) {
  long error = 0;
  dedive_error sent = DEDIVE_ERROR_INVALID_ARGUMENT;
  if (request == DEDIVE_REQUEST_KILL || request == DEDIVE_REQUEST_INTERRUPT) {
    dedive::EventName name;
    sent = dedive::make_event_name(name, static_cast<std::int32_t>(request), instance_text)
               ? dedive::set_event<dedive::Sender::program>(name, error)
               : DEDIVE_ERROR_NAME_TOO_LONG;
  }
  if (system_error != nullptr) {
    *system_error = error;
  }
  return sent;
}
