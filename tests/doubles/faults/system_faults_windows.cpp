// Links into target-tool-faults.exe with -Wl,--wrap=__imp_NAME for each system call below,
// which the target library makes: the import that a call goes through is replaced by one
// that fails as fault_plan.h asks, with its GetLastError().

#include <windows.h>
// sddl.h needs windows.h before it.
#include <sddl.h>

#include "fault_plan.h"

namespace {

// Sets the last error only when the planned failure is due, so on a call that goes through the
// caller sees what the real function left there.
bool fails(const char* call) {
  int error = 0;
  if (!fault_plan::fails(call, error)) {
    return false;
  }
  // Comes after the plan has been consulted, so that nothing runs between it and the caller's
  // GetLastError() that could overwrite the code.
  SetLastError(static_cast<DWORD>(error));
  return true;
}

}  // namespace

// NOLINTBEGIN: the names and signatures are the system's.
extern "C" {

// An __imp_ symbol is a pointer to the function, not the function itself, hence the pointer types.
// With --wrap the linker resolves each __real___imp_ name to the genuine import.
extern decltype(&CreateEventW) __real___imp_CreateEventW;
extern decltype(&CreateNamedPipeW) __real___imp_CreateNamedPipeW;
extern decltype(&WaitForMultipleObjects) __real___imp_WaitForMultipleObjects;
extern decltype(&WaitForSingleObject) __real___imp_WaitForSingleObject;
extern decltype(&OpenProcessToken) __real___imp_OpenProcessToken;
extern decltype(&GetTokenInformation) __real___imp_GetTokenInformation;
extern decltype(&ConvertSidToStringSidA) __real___imp_ConvertSidToStringSidA;
extern decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorA)
    __real___imp_ConvertStringSecurityDescriptorToSecurityDescriptorA;

// A planned failure returns before the real call, so no event exists and there is no handle to
// close.
static HANDLE WINAPI create_event(LPSECURITY_ATTRIBUTES attributes, BOOL manual, BOOL set,
                                  LPCWSTR name) {
  if (fails("CreateEventW")) {
    return nullptr;
  }
  const HANDLE event = __real___imp_CreateEventW(attributes, manual, set, name);
  // The delay follows the real call: the event already exists under its name while its creator
  // still waits for the handle, which holds that moment open for other processes.
  fault_plan::delay("CreateEventW");
  return event;
}

static HANDLE WINAPI create_named_pipe(LPCWSTR name, DWORD open_mode, DWORD pipe_mode,
                                       DWORD instances, DWORD out_size, DWORD in_size,
                                       DWORD timeout, LPSECURITY_ATTRIBUTES attributes) {
  // This function reports failure as INVALID_HANDLE_VALUE, where CreateEventW gives null.
  return fails("CreateNamedPipeW")
             ? INVALID_HANDLE_VALUE
             : __real___imp_CreateNamedPipeW(name, open_mode, pipe_mode, instances, out_size,
                                             in_size, timeout, attributes);
}

static DWORD WINAPI wait_for_multiple_objects(DWORD count, const HANDLE* handles, BOOL all,
                                              DWORD timeout) {
  // With DEDIVE_TEST_FAULT=WaitForMultipleObjects:2:6 the first armed call waits as usual, the
  // second returns WAIT_FAILED at once with last error 6, whatever its timeout, and the third
  // waits again.
  return fails("WaitForMultipleObjects")
             ? WAIT_FAILED
             : __real___imp_WaitForMultipleObjects(count, handles, all, timeout);
}

static DWORD WINAPI wait_for_single_object(HANDLE handle, DWORD timeout) {
  return fails("WaitForSingleObject") ? WAIT_FAILED
                                      : __real___imp_WaitForSingleObject(handle, timeout);
}

static BOOL WINAPI open_process_token(HANDLE process, DWORD access, PHANDLE token) {
  return fails("OpenProcessToken") ? FALSE : __real___imp_OpenProcessToken(process, access, token);
}

static BOOL WINAPI get_token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer,
                                         DWORD size, PDWORD needed) {
  // A call that only asks for the needed size counts like one that fetches the data. On a planned
  // failure *needed is left unwritten.
  return fails("GetTokenInformation")
             ? FALSE
             : __real___imp_GetTokenInformation(token, kind, buffer, size, needed);
}

static BOOL WINAPI convert_sid(PSID sid, LPSTR* text) {
  return fails("ConvertSidToStringSidA") ? FALSE : __real___imp_ConvertSidToStringSidA(sid, text);
}

static BOOL WINAPI convert_sddl(LPCSTR sddl, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
                                PULONG size) {
  // The plan compares whole names, so the setting must spell this one out; its 52 characters fit
  // the 64-byte buffer in fault_plan.cpp.
  return fails("ConvertStringSecurityDescriptorToSecurityDescriptorA")
             ? FALSE
             : __real___imp_ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, revision,
                                                                                 descriptor, size);
}

// The library's calls load their address from these pointers. Each is set from a function's
// address, a constant, so it is in place before any code runs.
decltype(&CreateEventW) __wrap___imp_CreateEventW = create_event;
decltype(&CreateNamedPipeW) __wrap___imp_CreateNamedPipeW = create_named_pipe;
decltype(&WaitForMultipleObjects) __wrap___imp_WaitForMultipleObjects = wait_for_multiple_objects;
decltype(&WaitForSingleObject) __wrap___imp_WaitForSingleObject = wait_for_single_object;
decltype(&OpenProcessToken) __wrap___imp_OpenProcessToken = open_process_token;
decltype(&GetTokenInformation) __wrap___imp_GetTokenInformation = get_token_information;
decltype(&ConvertSidToStringSidA) __wrap___imp_ConvertSidToStringSidA = convert_sid;
decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorA)
    __wrap___imp_ConvertStringSecurityDescriptorToSecurityDescriptorA = convert_sddl;

}  // extern "C"
// NOLINTEND
