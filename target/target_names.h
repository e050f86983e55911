#pragma once

#include "dedive/target.h"
#include "event_names.h"

namespace dedive {

struct TargetNames {
  dedive::EventName kill;
  dedive::EventName interrupt;
};

// The two event names of the instance text (none: the bare names).
dedive_error make_target_names(const char* instance_text, TargetNames& names);

// The name of the request's event, or none for another request.
const char* name_of(const TargetNames& names, dedive_request request);

}  // namespace dedive
