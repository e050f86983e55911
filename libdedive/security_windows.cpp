#include "security_windows.h"

// sddl.h needs windows.h before it.
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liveness_windows.h"

namespace dedive {

namespace {

// This process's user as a SID string, for LocalFree: the token's user SID, not the
// creator-owner, which is Administrators for an elevated administrator.
Result user_sid_string(LPSTR& user) {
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
  if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user) == 0) {
    return last_error_failure();
  }
  return {};
}

}  // namespace

// The owner is named too, as this user: a sender that pins the owner reads it, and Wine
// gives an object none of its own.
Result make_default_descriptor(PSECURITY_DESCRIPTOR& descriptor, const char* mark,
                               const char* first) {
  LPSTR user = nullptr;
  const Result named = user_sid_string(user);
  if (!named.ok()) {
    return named;
  }
  char sddl[320];
  const int length = std::snprintf(sddl, sizeof sddl, "O:%sD:P%s(A;;GA;;;%s)(A;;GA;;;SY)%s", user,
                                   first, user, mark);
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

// The caller's descriptor with first at the start of its DACL's ACEs and the mark at their
// end, before a SACL ("S:") if one follows, and this user as its owner unless it names one.
// One without a DACL is taken as it is: the mark would take every right away.
bool make_marked_descriptor(const char* sddl, PSECURITY_DESCRIPTOR& descriptor, const char* first) {
  const char* dacl = std::strstr(sddl, "D:");
  const std::size_t length = std::strlen(sddl);
  std::size_t end = length;
  std::size_t aces = length;
  int depth = 0;
  for (std::size_t i = dacl == nullptr ? length : static_cast<std::size_t>(dacl - sddl) + 2;
       i < length; ++i) {
    if (sddl[i] == '(' && aces == length) {
      aces = i;
    }
    depth += sddl[i] == '(' ? 1 : sddl[i] == ')' ? -1 : 0;
    if (depth == 0 && sddl[i] == 'S' && i + 1 < length && sddl[i + 1] == ':') {
      end = i;
      break;
    }
  }
  aces = aces < end ? aces : end;
  LPSTR user = nullptr;
  if (std::strncmp(sddl, "O:", 2) != 0 && !user_sid_string(user).ok()) {
    return false;
  }
  const std::size_t owner = user == nullptr ? 0 : 2 + std::strlen(user);
  const std::size_t before = dacl == nullptr ? 0 : std::strlen(first);
  const std::size_t mark = dacl == nullptr ? 0 : sizeof liveness_mark - 1;
  auto* marked = static_cast<char*>(std::malloc(owner + length + before + mark + 1));
  if (marked == nullptr) {
    LocalFree(user);
    return false;
  }
  char* at = marked;
  if (user != nullptr) {
    std::memcpy(at, "O:", 2);
    std::memcpy(at + 2, user, owner - 2);
    at += owner;
    LocalFree(user);
  }
  // Each part copied by its length; the last one brings the terminating zero.
  const char* const parts[] = {sddl, first, sddl + aces, liveness_mark, sddl + end};
  const std::size_t lengths[] = {aces, before, end - aces, mark, length - end + 1};
  for (std::size_t i = 0; i < 5; ++i) {
    std::memmove(at, parts[i], lengths[i]);
    at += lengths[i];
  }
  const bool made = ConvertStringSecurityDescriptorToSecurityDescriptorA(marked, SDDL_REVISION_1,
                                                                         &descriptor, nullptr) != 0;
  std::free(marked);
  return made;
}

}  // namespace dedive
