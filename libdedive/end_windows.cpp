// Waiting for a target's end on Windows, where no call reports it: the kill event is looked
// at every few milliseconds. A target of protocol 1.1 (its DACL marked) has ended once its
// liveness pipe is gone, whoever still holds its events; one of version 1, once its kill
// event is gone. The event is opened with READ_CONTROL, which the mark grants everyone, and
// closed again at once, so that the wait keeps nothing alive.

#include <windows.h>

#include <cstdlib>

#include "allocation.h"
#include "event_names.h"
#include "liveness_windows.h"
#include "owner_windows.h"
#include "platform.h"
#include "security_windows.h"

namespace {

using dedive::failure;
using dedive::Result;

constexpr DWORD look_every_ms = 5;

// Whether the target of the kill event has ended: OK with ended set, or the failure. With an
// owner, an event of another's under the name is no target of that owner's.
Result look(const wchar_t* kill_name, const wchar_t* pipe, const dedive::Owner* owner,
            bool& ended) {
  HANDLE event = OpenEventW(READ_CONTROL, FALSE, kill_name);
  if (event == nullptr) {
    const DWORD error = GetLastError();
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
      case ERROR_FILENAME_EXCED_RANGE:
        ended = true;
        return {};
      case ERROR_ACCESS_DENIED:
        return failure(DEDIVE_ERROR_ACCESS_DENIED, static_cast<long>(error));
      case ERROR_INVALID_HANDLE:  // an object of another type
        return failure(DEDIVE_ERROR_NOT_AN_EVENT, static_cast<long>(error));
      default:
        return failure(DEDIVE_ERROR_SYSTEM, static_cast<long>(error));
    }
  }
  const Result owned = dedive::check_owner(event, owner);
  ended = owned.ok() && dedive::is_marked(event) && !dedive::liveness_pipe_held(pipe);
  CloseHandle(event);
  if (!owned.ok()) {
    ended = true;
  }
  return owned;
}

}  // namespace

struct dedive_end_watch {
  wchar_t* kill_name = nullptr;  // nullptr: none to wait for
  wchar_t pipe[MAX_PATH] = {};   // empty: no target can hold a pipe of that name
  dedive::Owner owner;
  bool owned = false;  // only an event of owner is its target's
};

namespace dedive {

Result open_end_watch(const char* kill_event_name, const Owner* owner, dedive_end_watch*& watch) {
  watch = allocate<dedive_end_watch>();
  if (watch == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  if (owner != nullptr) {
    watch->owner = *owner;
    watch->owned = true;
  }
  if (kill_event_name == nullptr) {
    return {};
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, kill_event_name, -1, nullptr, 0);
  if (size == 0) {
    return last_error_failure(DEDIVE_ERROR_INVALID_ARGUMENT);  // not UTF-8
  }
  watch->kill_name =
      static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(size) * sizeof(wchar_t)));
  if (watch->kill_name == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, kill_event_name, -1, watch->kill_name, size);
  if (!liveness_pipe_name(kill_event_name, CP_UTF8, watch->pipe, MAX_PATH)) {
    watch->pipe[0] = L'\0';
  }
  // The first look: the errors of the event that stands there, at once.
  bool ended = false;
  return look(watch->kill_name, watch->pipe, owner, ended);
}

// The kill event set, then watched by its name: the liveness pipe tells the target's end.
Result set_and_watch(const char* kill_event_name, const Owner* owner, dedive_end_watch*& watch) {
  watch = nullptr;
  const Result result = set_event(kill_event_name, owner);
  return result.ok() ? open_end_watch(kill_event_name, owner, watch) : result;
}

Result wait_for_end(dedive_end_watch& watch, const Deadline& deadline) {
  if (watch.kill_name == nullptr) {
    return {};
  }
  for (;;) {
    bool ended = false;
    const Result result =
        look(watch.kill_name, watch.pipe, watch.owned ? &watch.owner : nullptr, ended);
    // Another's event under the name, once the watch began: the owner's target is gone.
    if (result.error == DEDIVE_ERROR_OTHER_OWNER) {
      return {};
    }
    if (!result.ok() || ended) {
      return result;
    }
    const auto left = deadline.endless
                          ? look_every_ms
                          : static_cast<DWORD>(ms_until(deadline, monotonic_now(), look_every_ms));
    if (left == 0) {
      return failure(DEDIVE_ERROR_TIMED_OUT);
    }
    Sleep(left);
  }
}

void close_end_watch(dedive_end_watch* watch) {
  if (watch != nullptr) {
    std::free(watch->kill_name);
    release(watch);
  }
}

}  // namespace dedive
