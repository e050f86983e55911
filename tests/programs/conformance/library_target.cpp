// libdedive's target, as dedive-conformance speaks to one: a target of DEDIVE_INSTANCE
// that says "ready", then "kill" or "interrupt" for each request it takes, and ends with
// status 0 once it took kill; "taken" and status 3 when the name is taken.

#include <dedive/target.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The instance text as UTF-8, whatever the code page; none (the bare names) when unset.
std::optional<std::string> instance_text() {
#ifdef _WIN32
  const wchar_t* wide = _wgetenv(L"DEDIVE_INSTANCE");
  if (wide == nullptr) {
    return std::nullopt;
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
#else
  const char* text = std::getenv("DEDIVE_INSTANCE");
  if (text == nullptr) {
    return std::nullopt;
  }
  return std::string(text);
#endif
}

void say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const std::optional<std::string> text = instance_text();
  dedive_target* target = nullptr;
  const dedive_error created =
      dedive_target_create(text ? text->c_str() : nullptr, nullptr, &target, nullptr);
  if (created == DEDIVE_ERROR_NAME_TAKEN) {
    say("taken");
    return 3;
  }
  if (created != DEDIVE_OK) {
    std::fprintf(stderr, "library-target: %s\n", dedive_error_text(created));
    return 2;
  }
  say("ready");
  dedive_request request = DEDIVE_REQUEST_NONE;
  while (dedive_target_wait(target, -1, &request) == DEDIVE_OK) {
    if (request == DEDIVE_REQUEST_KILL) {
      say("kill");
      break;
    }
    if (request == DEDIVE_REQUEST_INTERRUPT) {
      say("interrupt");
    }
  }
  dedive_target_close(target);
  return request == DEDIVE_REQUEST_KILL ? 0 : 2;
}
