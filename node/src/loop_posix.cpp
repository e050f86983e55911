// The POSIX loop: libuv polls the target's two FIFOs, each readable while its request is
// pending, in the loop of the target's JavaScript thread. libuv is the Node process's own.

#include <uv.h>

#include "loop.h"

namespace dedive_node {

const char* const global_prefix = "";

struct Loop {
  uv_poll_t polls[2];
  int open_polls = 0;
  Ready ready = nullptr;
  void* context = nullptr;
};

namespace {

void on_readable(uv_poll_t* poll, int status, int /*events*/) {
  auto* loop = static_cast<Loop*>(poll->data);
  // A FIFO that libuv cannot poll any more would wake the loop for ever: the take that
  // follows reports what the target makes of it.
  if (status < 0) {
    uv_poll_stop(poll);
  }
  loop->ready(loop->context);
}

void on_closed(uv_handle_t* handle) {
  auto* loop = static_cast<Loop*>(handle->data);
  if (--loop->open_polls == 0) {
    delete loop;
  }
}

}  // namespace

Loop* start_loop(napi_env env, const dedive_target* target, Ready ready, void* context) {
  uv_loop_t* uv = nullptr;
  if (napi_get_uv_event_loop(env, &uv) != napi_ok) {
    return nullptr;
  }
  auto* loop = new Loop;
  loop->ready = ready;
  loop->context = context;
  const dedive_request requests[] = {DEDIVE_REQUEST_KILL, DEDIVE_REQUEST_INTERRUPT};
  bool started = true;
  for (int i = 0; i < 2; ++i) {
    uv_poll_t* poll = &loop->polls[i];
    if (uv_poll_init(uv, poll, dedive_target_waitable(target, requests[i])) != 0) {
      started = false;
      break;
    }
    poll->data = loop;
    ++loop->open_polls;
    started = uv_poll_start(poll, UV_READABLE, on_readable) == 0;
    if (!started) {
      break;
    }
  }
  if (!started) {
    stop_loop(loop);
    return nullptr;
  }
  return loop;
}

void set_referenced(Loop* loop, bool referenced) {
  for (uv_poll_t& poll : loop->polls) {
    auto* handle = reinterpret_cast<uv_handle_t*>(&poll);
    if (referenced) {
      uv_ref(handle);
    } else {
      uv_unref(handle);
    }
  }
}

void stop_loop(Loop* loop) {
  const int polls = loop->open_polls;
  if (polls == 0) {
    delete loop;
    return;
  }
  for (int i = 0; i < polls; ++i) {
    uv_poll_stop(&loop->polls[i]);
    uv_close(reinterpret_cast<uv_handle_t*>(&loop->polls[i]), on_closed);
  }
}

}  // namespace dedive_node
