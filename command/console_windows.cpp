#include <windows.h>

#include <cwchar>

#include "console.h"

// mingw-w64 can be built to expand wildcards in the command line; an instance text
// must reach the event name exactly as typed.
extern "C" {
int _dowildcard = 0;  // NOLINT(bugprone-reserved-identifier)
}

namespace {

// The C runtime's split of the UTF-16 command line, by the same rules as the ANSI argv.
// mingw-w64 declares it for its own start-up code only.
struct StartupInfo {
  int new_mode;  // cppcheck-suppress unusedStructMember
};
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" __declspec(dllimport) int __wgetmainargs(int* argc, wchar_t*** argv,
                                                    wchar_t*** environment, int expand_wildcards,
                                                    StartupInfo* startup_info);

// The longest command line Windows passes is 32767 characters.
constexpr int longest_argument = 32768;

bool same_text(const char* ansi, const wchar_t* wide) {
  wchar_t converted[longest_argument];
  const int length =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, -1, converted, longest_argument);
  // Ordinal: lstrcmpW compares linguistically, and takes some different texts as equal.
  return length > 0 && std::wcscmp(converted, wide) == 0;
}

}  // namespace

namespace dedive {

void keep_status_on_failed_writes() {}

// The ANSI argv is the UTF-16 command line in the ANSI code page, where a character
// that the page lacks becomes a look-alike or "?". dedive.exe asks for UTF-8 as its
// ANSI code page, which holds every character; where Windows ignores that request, an
// argument that does not convert back exactly is refused rather than sent elsewhere.
bool arguments_are_exact(int argc, char* argv[]) {
  int wide_argc = 0;
  wchar_t** wide_argv = nullptr;
  wchar_t** wide_environment = nullptr;
  StartupInfo startup_info{0};
  if (__wgetmainargs(&wide_argc, &wide_argv, &wide_environment, 0, &startup_info) != 0 ||
      wide_argc != argc) {
    return false;
  }
  for (int i = 1; i < argc; ++i) {
    if (!same_text(argv[i], wide_argv[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace dedive
