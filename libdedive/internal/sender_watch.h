#pragma once

#include "dedive/sender.h"

namespace dedive {

// dedive_end_watch_open for a sender that names the target's owner (nullptr: anyone's), as
// dedive_wait_for_end_owned opens it; with set, the kill request is sent first and the watch
// follows the very event it set, as dedive_stop_owned does: its first half, for a caller
// that waits in steps of its own (the Node package, whose waits an AbortSignal ends).
dedive_error open_sender_watch(const char* instance_text, dedive_scope scope, const char* owner,
                               bool set, dedive_end_watch** watch, long* system_error);

}  // namespace dedive
