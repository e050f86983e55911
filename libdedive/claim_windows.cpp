// A target's claim on its instance text on Windows: its liveness pipe (liveness_windows.h),
// the first and only instance, which no one but this user may open: a client's handle would
// keep its name after this process ends. While it stands, whatever stands under the events'
// names is no live target's of this protocol.

#include <windows.h>

#include "allocation.h"
#include "liveness_windows.h"
#include "platform.h"
#include "security_windows.h"

namespace dedive {

struct Claim {
  HANDLE pipe = nullptr;
};

Result claim_instance(const char* kill_event_name, Claim*& claim) {
  claim = allocate<Claim>();
  if (claim == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  wchar_t name[MAX_PATH];
  if (!liveness_pipe_name(kill_event_name, CP_UTF8, name, MAX_PATH)) {
    return failure(DEDIVE_ERROR_NAME_TOO_LONG);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  const Result described = make_default_descriptor(attributes.lpSecurityDescriptor, "");
  if (!described.ok()) {
    return described;
  }
  HANDLE pipe =
      CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, &attributes);
  const DWORD created = GetLastError();
  LocalFree(attributes.lpSecurityDescriptor);
  if (pipe != INVALID_HANDLE_VALUE) {
    claim->pipe = pipe;
    return {};
  }
  switch (created) {
    case ERROR_ACCESS_DENIED:  // another instance stands: a live target of the text
    case ERROR_PIPE_BUSY:
      return failure(DEDIVE_ERROR_NAME_TAKEN);
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
      return failure(DEDIVE_ERROR_NAME_TOO_LONG);
    default:
      return failure(DEDIVE_ERROR_SYSTEM, static_cast<long>(created));
  }
}

// The pipe's name goes with its handle.
void remove_claim_name(Claim* /*claim*/, bool /*creator*/) {}

void release_claim(Claim* claim, bool /*creator*/) {
  if (claim != nullptr) {
    if (claim->pipe != nullptr) {
      CloseHandle(claim->pipe);
    }
    release(claim);
  }
}

}  // namespace dedive
