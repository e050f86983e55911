// The kit's platform on Windows: processes by CreateProcessW in a job that ends with the kit,
// named events looked at through their security descriptors, mutexes planted under names.

#include <windows.h>
// aclapi.h needs windows.h before it.
#include <aclapi.h>

#include <map>
#include <string>

#include "system.h"

namespace conformance {

// Runs programs for the kit and watches them through plain Windows handles. start gives a program
// a pipe for its output, read_line and wait_exit poll it under a time limit, and Ending terminates
// whatever has not been seen to exit before it frees the handles. run shares the same spawn step
// but keeps no output and hands back just a status. Named objects the kit makes stay in one map,
// since an open handle is what keeps a name in being. Where Windows has no counterpart for a
// question, a fixed answer such as false or -1 lets the calling case skip.
struct Process {
  HANDLE process = nullptr;
  HANDLE output = nullptr;
  // Bytes read from the pipe but not yet returned as a line; they carry over from one read_line to
  // the next.
  std::string buffer;
  // Empty until the exit has been seen. Once set, the process is neither waited for nor terminated
  // again.
  std::optional<int> status;
};

namespace {

std::wstring wide(const std::string& text) {
  // A length of -1 makes the size count the final zero: "ab" gives 3, and the resize below cuts
  // the result back to 2. Invalid UTF-8 gives 0, so the result is empty.
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
  if (size <= 0) {
    return L"";
  }
  std::wstring converted(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, converted.data(), size);
  converted.resize(converted.size() - 1);
  return converted;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument must go on to be quoted, or it would vanish from the command line.
  // Backslashes alone need no quotes: C:\a passes unchanged.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special to the reader only before a quote. One backslash and a quote become
    // three backslashes and the quote, while the one in a\b stays single.
    result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, L'\\');
  return result + L"\"";
}

std::wstring command_line(const std::vector<std::string>& command) {
  std::wstring line;
  for (const std::string& word : command) {
    line += (line.empty() ? L"" : L" ") + quoted(wide(word));
  }
  return line;
}

// Every program the kit starts is in this job, which ends them when the kit ends.
HANDLE job() {
  // Made on first use and held until the kit's process ends, when the system closes this last
  // handle and the limit takes effect. The handle is not inheritable, so no child can keep the job
  // alive.
  static HANDLE the_job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (made != nullptr) {
      SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return made;
  }();
  return the_job;
}

// Starts the command with its output to out (or nowhere); the process handle, or null.
HANDLE spawn(const std::vector<std::string>& command, const std::string* instance_text,
             HANDLE out) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nothing =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = out != nullptr ? out : nothing;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  if (instance_text != nullptr) {
    // The child gets a copy of the kit's own environment, so the text is set there just before the
    // start.
    SetEnvironmentVariableW(L"DEDIVE_INSTANCE", wide(*instance_text).c_str());
  }
  std::wstring line = command_line(command);
  PROCESS_INFORMATION started{};
  // Suspended, so that the program is in the job before it runs its first instruction and can
  // start nothing outside it. The command line is passed as a writable buffer because
  // CreateProcessW may change it.
  const BOOL made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                   nullptr, nullptr, &startup, &started);
  // Removed whether or not the start worked, so that a later run, which passes no text, does not
  // hand this one on.
  SetEnvironmentVariableW(L"DEDIVE_INSTANCE", nullptr);
  if (nothing != INVALID_HANDLE_VALUE) {
    CloseHandle(nothing);
  }
  if (made == 0) {
    return nullptr;
  }
  if (job() != nullptr) {
    AssignProcessToJobObject(job(), started.hProcess);
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  return started.hProcess;
}

// Empty when the time runs out or the code cannot be read. Codes above the int range turn
// negative: 0xC0000005 becomes -1073741819.
std::optional<int> exit_status(HANDLE process, DWORD timeout_ms) {
  DWORD code = 0;
  if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(process, &code) == 0) {
    return std::nullopt;
  }
  return static_cast<int>(code);
}

using ProcessCall = LONG(WINAPI*)(HANDLE);

ProcessCall ntdll_call(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr
             ? nullptr
             : reinterpret_cast<ProcessCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

bool is_world(PSID sid) {
  for (const WELL_KNOWN_SID_TYPE type :
       {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid, WinAnonymousSid}) {
    if (IsWellKnownSid(sid, type) != 0) {
      return true;
    }
  }
  return false;
}

// What the event's DACL lets too many do, or "".
std::string dacl_problem(HANDLE event) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The handle needs READ_CONTROL for this, which look asks for. The dacl pointer leads into the
  // descriptor, so the descriptor is freed only after the loop.
  if (GetSecurityInfo(event, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its security descriptor cannot be read";
  }
  std::string problem;
  // A NULL DACL grants everyone full access. An empty one grants nobody anything: its count is 0,
  // the loop does not run, and no problem is found.
  if (dacl == nullptr) {
    problem = "a NULL DACL: anyone may set it";
  }
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount && problem.empty(); ++i) {
    void* ace = nullptr;
    if (GetAce(dacl, i, &ace) == 0) {
      continue;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Any one of these bits is enough to set the event. An entry granting Everyone 0x0002, which
    // is EVENT_MODIFY_STATE, is therefore a problem.
    const ACCESS_MASK set = EVENT_MODIFY_STATE | GENERIC_WRITE | GENERIC_ALL;
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (allowed->Mask & set) != 0 &&
        is_world(const_cast<DWORD*>(&allowed->SidStart))) {
      problem = "its DACL lets everyone set it";
    }
  }
  LocalFree(descriptor);
  return problem;
}

// Owns the handles made by plant and plant_live_event, by name, until remove_planted closes them.
std::map<std::string, HANDLE>& planted_objects() {
  static std::map<std::string, HANDLE> objects;
  return objects;
}

}  // namespace

void Ending::operator()(Process* process) const {
  if (process->process != nullptr) {
    // No known status means it may still run. The wait after terminating matters because
    // termination is asynchronous, and the names the program held should be gone before the next
    // case looks.
    if (!process->status) {
      TerminateProcess(process->process, 1);
      WaitForSingleObject(process->process, INFINITE);
    }
    CloseHandle(process->process);
  }
  if (process->output != nullptr) {
    CloseHandle(process->output);
  }
  delete process;
}

Running start(const std::vector<std::string>& command, const std::string& instance_text) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  if (command.empty() || CreatePipe(&reading, &writing, &inherited, 0) == 0) {
    return Running();
  }
  // Both ends were made inheritable; only the writing end is meant for the child.
  SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
  HANDLE process = spawn(command, &instance_text, writing);
  // The kit's copy must go, or the pipe would never report its end after the program exits.
  CloseHandle(writing);
  if (process == nullptr) {
    CloseHandle(reading);
    return Running();
  }
  Running running(new Process);
  running->process = process;
  running->output = reading;
  return running;
}

// The time limit is checked only when the pipe is empty, so a line already written is returned
// even with a limit of 0. Empty lines are skipped: "\r\nready\r\n" gives "ready".
std::optional<std::string> read_line(Process& process, int timeout_ms) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  for (;;) {
    const std::size_t newline = process.buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = process.buffer.substr(0, newline);
      process.buffer.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      if (line.empty()) {
        continue;
      }
      return line;
    }
    DWORD available = 0;
    // ReadFile would block on an empty pipe with no time limit, so it is called only once bytes
    // are known to be there.
    if (PeekNamedPipe(process.output, nullptr, 0, nullptr, &available, nullptr) == 0) {
      return std::nullopt;  // its end, with nothing left to read
    }
    if (available > 0) {
      char bytes[512];
      DWORD got = 0;
      if (ReadFile(process.output, bytes, sizeof bytes, &got, nullptr) == 0 || got == 0) {
        return std::nullopt;
      }
      process.buffer.append(bytes, got);
      continue;
    }
    if (GetTickCount64() >= end) {
      return std::nullopt;
    }
    Sleep(2);
  }
}

std::optional<int> wait_exit(Process& process, int timeout_ms) {
  // A timeout leaves the status empty, so the caller may wait again; a known status returns at
  // once.
  if (!process.status) {
    process.status = exit_status(process.process, static_cast<DWORD>(timeout_ms));
  }
  return process.status;
}

void kill_hard(Process& process) {
  if (!process.status) {
    TerminateProcess(process.process, 1);
    // Recording the status here keeps Ending from terminating the process a second time.
    process.status = exit_status(process.process, INFINITE);
  }
}

bool clog_output(const Process& /*process*/) { return false; }

// A negative count makes the case that needs a full output skip, as does the false from
// clog_output.
int pending_sets(const std::string& /*event_name*/) { return -1; }

bool pause(const Process& process, bool paused) {
  // Suspensions are counted per thread, so each successful pause needs one matching resume. The
  // calls return an NTSTATUS, in which negative values are failures.
  const ProcessCall call = ntdll_call(paused ? "NtSuspendProcess" : "NtResumeProcess");
  return call != nullptr && call(process.process) >= 0;
}

int run(const std::vector<std::string>& command, int timeout_ms, bool as_other_user) {
  if (command.empty() || as_other_user) {
    return not_started;
  }
  HANDLE process = spawn(command, nullptr, nullptr);
  if (process == nullptr) {
    return not_started;
  }
  // Left empty on a timeout, so the result is not_ended and not the 1 given to TerminateProcess.
  std::optional<int> status = exit_status(process, static_cast<DWORD>(timeout_ms));
  if (!status) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
  }
  CloseHandle(process);
  return status.value_or(not_ended);
}

std::string no_other_user() { return "the kit runs programs as its own user on Windows"; }

Found look(const std::string& event_name) {
  const std::wstring name = wide(event_name);
  Found found;
  HANDLE event = OpenEventW(READ_CONTROL | SYNCHRONIZE, FALSE, name.c_str());
  if (event != nullptr) {
    found.kind = Kind::event;
    found.problem = dacl_problem(event);
    found.fingerprint = "event";
    CloseHandle(event);  // at once: an open handle would keep a dead target's event alive
    return found;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
      return found;
    // The name exists but this user may not open it. It is reported as an event, with its DACL
    // unread.
    case ERROR_ACCESS_DENIED:
      found.kind = Kind::event;
      found.fingerprint = "event";
      return found;
    // An object of another type under the name ends here, such as a mutex made by plant.
    default:
      found.kind = Kind::other;
      found.fingerprint = "other";
      return found;
  }
}

std::string lock_path(const std::string& /*kill_event_name*/) { return ""; }

std::string lock_problem(const std::string& /*kill_event_name*/) { return ""; }

std::vector<std::string> others_named(const std::string& /*text*/) { return {}; }

bool plant(const std::string& event_name, Kind kind, const std::string& /*link_to*/) {
  if (kind != Kind::other) {
    return false;
  }
  // Mutexes and events share one namespace, so while this mutex stands no event can be created
  // under the name.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(event_name).c_str());
  if (mutex == nullptr) {
    return false;
  }
  // CreateMutexW then returns a handle to the existing mutex, which is not the kit's to keep.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  planted_objects()[event_name] = mutex;
  return true;
}

void remove_planted(const std::string& event_name) {
  const auto planted = planted_objects().find(event_name);
  if (planted != planted_objects().end()) {
    // Closing the last handle to an object is what frees its name.
    CloseHandle(planted->second);
    planted_objects().erase(planted);
  }
}

bool pin_own_user() { return false; }

bool plant_live_event(const std::string& event_name, bool other_users) {
  const std::wstring name = wide(event_name);
  if (other_users) {
    return false;  // Wine has one user
  }
  // An auto-reset event, initially unset. An empty name, which is also what invalid UTF-8 converts
  // to, is refused because it would name nothing.
  HANDLE event = name.empty() ? nullptr : CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  if (event == nullptr) {
    return false;  // a "\" names a namespace that is not there
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    return false;
  }
  planted_objects()[event_name] = event;
  return true;
}

int planted_sets(const std::string& event_name) {
  const auto planted = planted_objects().find(event_name);
  // The zero wait takes the set as it tests for it, since a live planted event resets itself.
  // Several sets before one call count as 1, and the next call gives 0.
  return planted != planted_objects().end() &&
                 WaitForSingleObject(planted->second, 0) == WAIT_OBJECT_0
             ? 1
             : 0;
}

// Asks for the right to set and nothing more. If the open fails the handle is null, and opened and
// set both return false.
HeldEvent::HeldEvent(const std::string& event_name)
    : handle_(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(event_name).c_str())) {}

HeldEvent::~HeldEvent() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
  }
}

bool HeldEvent::opened() const { return handle_ != nullptr; }

bool HeldEvent::set() { return handle_ != nullptr && SetEvent(handle_) != 0; }

// A reason that is not empty makes the held-events case skip.
std::string no_held_events() {
  return "on Windows a held handle keeps the event itself, which only a 1.1 target takes over";
}

std::vector<Kind> plantable() { return {Kind::other}; }

const char* other_kind_name() { return "mutex"; }

int take_sets(dedive_target* target, dedive_request request) {
  HANDLE event = dedive_target_waitable(target, request);
  // Tests without waiting. Sets that came together are one signalled state, so the answer is at
  // most 1.
  if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) {
    return 0;
  }
  ResetEvent(event);
  return 1;
}

int longest_text() { return 240; }

// SYSTEM gets full access and Everyone gets 0x0002 alone: they may set the event but not wait on
// it.
const char* set_only_sddl() { return "D:P(A;;GA;;;SY)(A;;0x0002;;;WD)"; }

// Only SYSTEM is listed, and a DACL grants nothing to those it does not list.
const char* deny_own_user_sddl() { return "D:P(A;;GA;;;SY)"; }

bool has_best_fit() { return true; }

long current_process() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace conformance
