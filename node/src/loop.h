#pragma once

// How a target's requests reach Node's event loop, the same contract on each platform: on
// POSIX libuv polls the target's FIFOs; on Windows the system's thread pool waits on its
// events and hands over to the loop through a thread-safe function. loop_posix.cpp and
// loop_windows.cpp define it.

#include <node_api.h>

#include "dedive/target.h"

namespace dedive_node {

struct Loop;
using Ready = void (*)(void* context);

// Watches the target's waitables from the loop of env: ready(context) runs on the
// JavaScript thread whenever a request may be pending, until stop_loop. A new loop keeps
// the process alive. nullptr when the system would not watch them.
Loop* start_loop(napi_env env, const dedive_target* target, Ready ready, void* context);
// Whether the loop keeps the process alive, as a timer's ref() and unref() say.
void set_referenced(Loop* loop, bool referenced);
// Ends the watch: ready is not called after it returns, and the waitables may be closed at
// once. The loop frees itself once the platform has let go of it.
void stop_loop(Loop* loop);

// What comes before the event names in the global scope ("Global\" on Windows).
extern const char* const global_prefix;

}  // namespace dedive_node
