#include <windows.h>
// sddl.h needs windows.h before it.
#include <sddl.h>

#include <vector>

#include "probe_events.h"

namespace event_probe {

namespace {

std::vector<HANDLE> events;

// Everyone may open the event with exactly these rights; nobody with more.
const char* sddl_for(Rights rights) {
  switch (rights) {
    case Rights::owner:
      return nullptr;
    case Rights::set_only:
      return "D:P(A;;0x00000002;;;WD)";  // EVENT_MODIFY_STATE
    case Rights::read_only:
      break;
  }
  return "D:P(A;;0x00100000;;;WD)";  // SYNCHRONIZE
}

}  // namespace

bool create_probe_event(const char* name, Rights rights) {
  // The names arrive in UTF-8, the probe's ANSI code page by its manifest; the events are
  // made under their UTF-16 names, as a Unicode program makes them.
  wchar_t wide_name[1024];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, 1024) == 0) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  const char* sddl = sddl_for(rights);
  if (sddl != nullptr &&
      ConvertStringSecurityDescriptorToSecurityDescriptorA(
          sddl, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr) == 0) {
    return false;
  }
  HANDLE event = CreateEventW(sddl != nullptr ? &attributes : nullptr, FALSE, FALSE, wide_name);
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  LocalFree(attributes.lpSecurityDescriptor);
  if (event == nullptr || existed) {
    if (event != nullptr) {
      CloseHandle(event);
    }
    return false;
  }
  events.push_back(event);
  return true;
}

// Auto-reset: the wait that sees the event set also clears it.
bool take_request(std::size_t index) {
  return WaitForSingleObject(events[index], 0) == WAIT_OBJECT_0;
}

void remove_probe_events() {
  for (HANDLE event : events) {
    CloseHandle(event);
  }
  events.clear();
}

}  // namespace event_probe
