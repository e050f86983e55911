// The Windows loop: the system's thread pool waits on the target's two events, each set
// while its request is pending, and hands each set over to the JavaScript thread through a
// thread-safe function. A wait fires once and is made again after the take, since a
// manual-reset event stays set until then.

#include <windows.h>
// After windows.h, which it needs.
#include <delayimp.h>

#include <cstring>

#include "loop.h"

namespace dedive_node {

const char* const global_prefix = "Global\\";

struct Loop;

namespace {

struct Slot {
  Loop* loop;
  int index;
};

}  // namespace

struct Loop {
  napi_env env = nullptr;
  napi_threadsafe_function function = nullptr;
  HANDLE events[2] = {};
  HANDLE waits[2] = {};
  Slot slots[2] = {};
  bool stopped = false;
  Ready ready = nullptr;
  void* context = nullptr;
};

namespace {

void CALLBACK on_set(void* slot, BOOLEAN /*timed_out*/) {
  napi_call_threadsafe_function(static_cast<Slot*>(slot)->loop->function, slot,
                                napi_tsfn_nonblocking);
}

bool arm(Loop& loop, int index) {
  return RegisterWaitForSingleObject(&loop.waits[index], loop.events[index], on_set,
                                     &loop.slots[index], INFINITE, WT_EXECUTEONLYONCE) != 0;
}

void on_js_thread(napi_env env, napi_value /*function*/, void* /*context*/, void* data) {
  auto* slot = static_cast<Slot*>(data);
  Loop* loop = slot->loop;
  if (env == nullptr || loop->stopped) {
    return;
  }
  // The wait has fired and ends by itself; this only lets the pool free it.
  UnregisterWait(loop->waits[slot->index]);
  loop->waits[slot->index] = nullptr;
  loop->ready(loop->context);
  if (!loop->stopped) {
    arm(*loop, slot->index);
  }
}

void on_finalised(napi_env /*env*/, void* loop, void* /*hint*/) { delete static_cast<Loop*>(loop); }

// The module imports Node-API from node.exe, loaded late: this gives it the process's own
// executable instead, whatever its name (an Electron app's, a renamed node.exe).
FARPROC WINAPI on_delay_load(unsigned notification, PDelayLoadInfo info) {
  if (notification == dliNotePreLoadLibrary && _stricmp(info->szDll, "node.exe") == 0) {
    return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
  }
  return nullptr;
}

}  // namespace

Loop* start_loop(napi_env env, const dedive_target* target, Ready ready, void* context) {
  auto* loop = new Loop;
  loop->env = env;
  loop->ready = ready;
  loop->context = context;
  loop->events[0] = dedive_target_waitable(target, DEDIVE_REQUEST_KILL);
  loop->events[1] = dedive_target_waitable(target, DEDIVE_REQUEST_INTERRUPT);
  napi_value name = nullptr;
  if (napi_create_string_utf8(env, "dedive.Target", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, loop, on_finalised,
                                      nullptr, on_js_thread, &loop->function) != napi_ok) {
    delete loop;
    return nullptr;
  }
  for (int i = 0; i < 2; ++i) {
    loop->slots[i] = Slot{loop, i};
    if (!arm(*loop, i)) {
      stop_loop(loop);
      return nullptr;
    }
  }
  return loop;
}

void set_referenced(Loop* loop, bool referenced) {
  if (referenced) {
    napi_ref_threadsafe_function(loop->env, loop->function);
  } else {
    napi_unref_threadsafe_function(loop->env, loop->function);
  }
}

void stop_loop(Loop* loop) {
  loop->stopped = true;
  for (HANDLE& wait : loop->waits) {
    if (wait != nullptr) {
      // Returns once a callback under way has handed its set over, never to run again.
      UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
      wait = nullptr;
    }
  }
  // What is queued still runs, and sees the loop stopped; then the loop is freed.
  napi_release_threadsafe_function(loop->function, napi_tsfn_release);
}

}  // namespace dedive_node

extern "C" {
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the CRT's name.
PfnDliHook __pfnDliNotifyHook2 = dedive_node::on_delay_load;
}
