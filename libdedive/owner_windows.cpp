// Naming an owner on Windows: a SID string, or an account name that the system looks up.
// ADVAPI32 is loaded for each call alone, so that dedive.exe, which links the senders, imports
// no more than KERNEL32.

#include "owner_windows.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "allocation.h"
#include "security_windows.h"

namespace {

using dedive::failure;
using dedive::Result;

using StringToSid = BOOL(WINAPI*)(LPCWSTR, PSID*);
using LookupName = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, PSID, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);
using GetSecurity = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD,
                                  LPDWORD);

template <class Function>
Function advapi_function(HMODULE advapi, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(advapi, name)));
}

// A SID's length from its own sub-authority count, within size; 0 for what is no SID.
std::size_t sid_length(const unsigned char* sid, std::size_t size) {
  constexpr std::size_t header = 8;  // revision, count, six bytes of authority
  if (size < header || sid[0] != SID_REVISION || sid[1] > SID_MAX_SUB_AUTHORITIES) {
    return 0;
  }
  const std::size_t length = header + 4 * static_cast<std::size_t>(sid[1]);
  return length <= size ? length : 0;
}

// The SID of the UTF-16 name into owner: OK, INVALID_ARGUMENT for a name of no account.
Result look_up(HMODULE advapi, const wchar_t* name, dedive::Owner& owner) {
  PSID converted = nullptr;
  if (std::wcsncmp(name, L"S-", 2) == 0) {
    const auto to_sid = advapi_function<StringToSid>(advapi, "ConvertStringSidToSidW");
    if (to_sid == nullptr || to_sid(name, &converted) == 0) {
      return failure(DEDIVE_ERROR_INVALID_ARGUMENT, static_cast<long>(GetLastError()));
    }
    const std::size_t length =
        sid_length(static_cast<const unsigned char*>(converted), SECURITY_MAX_SID_SIZE);
    if (length != 0) {
      std::memcpy(owner.sid, converted, length);
    }
    LocalFree(converted);
    return length != 0 ? Result{} : failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  const auto lookup = advapi_function<LookupName>(advapi, "LookupAccountNameW");
  DWORD sid_size = sizeof owner.sid;
  wchar_t domain[256];
  DWORD domain_size = sizeof domain / sizeof domain[0];
  SID_NAME_USE use{};
  if (lookup == nullptr ||
      lookup(nullptr, name, owner.sid, &sid_size, domain, &domain_size, &use) == 0) {
    const DWORD error = GetLastError();
    return error == ERROR_NONE_MAPPED || error == ERROR_INVALID_PARAMETER
               ? failure(DEDIVE_ERROR_INVALID_ARGUMENT, static_cast<long>(error))
               : failure(DEDIVE_ERROR_SYSTEM, static_cast<long>(error));
  }
  return {};
}

}  // namespace

namespace dedive {

Result resolve_owner(const char* name, Owner*& owner) {
  owner = nullptr;
  if (name == nullptr) {
    return {};
  }
  wchar_t wide_name[512];
  if (*name == '\0' ||
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide_name, 512) == 0) {
    return failure(DEDIVE_ERROR_INVALID_ARGUMENT);
  }
  owner = allocate<Owner>();
  if (owner == nullptr) {
    return failure(DEDIVE_ERROR_OUT_OF_MEMORY);
  }
  const HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  const Result result =
      advapi == nullptr ? last_error_failure() : look_up(advapi, wide_name, *owner);
  if (advapi != nullptr) {
    FreeLibrary(advapi);
  }
  if (!result.ok()) {
    release(owner);
    owner = nullptr;
  }
  return result;
}

void release_owner(Owner* owner) { release(owner); }

Result check_owner(HANDLE event, const Owner* owner) {
  if (owner == nullptr) {
    return {};
  }
  // An owner alone: the descriptor's header and one SID, which this buffer always holds.
  alignas(SECURITY_DESCRIPTOR_RELATIVE) unsigned char
      buffer[sizeof(SECURITY_DESCRIPTOR_RELATIVE) + SECURITY_MAX_SID_SIZE];
  const HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  if (advapi == nullptr) {
    return failure(DEDIVE_ERROR_OTHER_OWNER, static_cast<long>(GetLastError()));
  }
  const auto get_security = advapi_function<GetSecurity>(advapi, "GetKernelObjectSecurity");
  DWORD needed = 0;
  const bool read = get_security != nullptr && get_security(event, OWNER_SECURITY_INFORMATION,
                                                            buffer, sizeof buffer, &needed) != 0;
  const DWORD error = read ? 0 : GetLastError();
  FreeLibrary(advapi);
  if (!read) {
    return failure(DEDIVE_ERROR_OTHER_OWNER, static_cast<long>(error));
  }
  const auto* descriptor = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(buffer);
  const std::size_t at = descriptor->Owner;
  const std::size_t found = at == 0 || at >= needed ? 0 : sid_length(buffer + at, needed - at);
  const std::size_t expected = sid_length(owner->sid, sizeof owner->sid);
  return found != 0 && found == expected && std::memcmp(buffer + at, owner->sid, found) == 0
             ? Result{}
             : failure(DEDIVE_ERROR_OTHER_OWNER);
}

}  // namespace dedive
