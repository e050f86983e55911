#include "security_windows.h"

// sddl.h needs windows.h before it.
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liveness_windows.h"

namespace dedive {

// The user is named by the token's user SID, not by the creator-owner: an elevated
// administrator's objects are owned by Administrators.
Result make_default_descriptor(PSECURITY_DESCRIPTOR& descriptor, const char* mark) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
    return last_error_failure();
  }
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const BOOL got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  const Result token_read = got != 0 ? Result{} : last_error_failure();
  CloseHandle(token);
  if (!token_read.ok()) {
    return token_read;
  }
  LPSTR user = nullptr;
  if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user) == 0) {
    return last_error_failure();
  }
  char sddl[256];
  const int length = std::snprintf(sddl, sizeof sddl, "D:P(A;;GA;;;%s)(A;;GA;;;SY)%s", user, mark);
  LocalFree(user);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof sddl) {
    return failure(DEDIVE_ERROR_SYSTEM, ERROR_INSUFFICIENT_BUFFER);
  }
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                           nullptr) == 0) {
    return last_error_failure();
  }
  return {};
}

// The caller's descriptor with the mark at the end of its DACL, before a SACL ("S:") if one
// follows. One without a DACL is taken as it is: the mark would take every right away.
bool make_marked_descriptor(const char* sddl, PSECURITY_DESCRIPTOR& descriptor) {
  const char* dacl = std::strstr(sddl, "D:");
  const std::size_t length = std::strlen(sddl);
  std::size_t end = length;
  int depth = 0;
  for (std::size_t i = dacl == nullptr ? length : static_cast<std::size_t>(dacl - sddl) + 2;
       i < length; ++i) {
    depth += sddl[i] == '(' ? 1 : sddl[i] == ')' ? -1 : 0;
    if (depth == 0 && sddl[i] == 'S' && i + 1 < length && sddl[i + 1] == ':') {
      end = i;
      break;
    }
  }
  const std::size_t mark = dacl == nullptr ? 0 : sizeof liveness_mark - 1;
  auto* marked = static_cast<char*>(std::malloc(length + mark + 1));
  if (marked == nullptr) {
    return false;
  }
  std::memcpy(marked, sddl, end);
  std::memcpy(marked + end, liveness_mark, mark);
  std::memcpy(marked + end + mark, sddl + end, length - end + 1);
  const bool made = ConvertStringSecurityDescriptorToSecurityDescriptorA(marked, SDDL_REVISION_1,
                                                                         &descriptor, nullptr) != 0;
  std::free(marked);
  return made;
}

}  // namespace dedive
