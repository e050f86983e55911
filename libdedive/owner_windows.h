#pragma once

// The user whom a sender expects its target to run as, on Windows: a SID, compared with the
// owner SID of the event, which no user can set to another's without a privilege to do so.

#include <windows.h>

#include "platform.h"

namespace dedive {

struct Owner {
  alignas(SID) unsigned char sid[SECURITY_MAX_SID_SIZE];
};

// OK when the event (opened with READ_CONTROL) is owned by owner or owner is nullptr;
// OTHER_OWNER when it is another's or its owner cannot be read.
Result check_owner(HANDLE event, const Owner* owner);

}  // namespace dedive
