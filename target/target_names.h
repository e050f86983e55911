#pragma once

#include "dedive/target.h"
#include "event_names.h"

namespace dedive {

struct TargetNames {
  dedive::EventName kill;
  dedive::EventName interrupt;
};

// The two event names of the instance text (none: the bare names), each one that dedive
// can open on this platform.
dedive_error make_target_names(const char* instance_text, TargetNames& names);

// DEDIVE_OK for an event name that dedive can open on this platform. Each platform's
// source defines it.
dedive_error check_event_name(const char* event_name);

// The event name that a request to the instance text (none: the bare names) sets; zeroes
// *system_error when there is one. DEDIVE_ERROR_INVALID_ARGUMENT for another request.
dedive_error make_send_name(dedive_request request, const char* instance_text,
                            dedive::EventName& name, long* system_error);

// The name of the request's event, or none for another request.
const char* name_of(const TargetNames& names, dedive_request request);

}  // namespace dedive
