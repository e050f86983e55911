#include "fault_plan.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fault_plan {

namespace {

struct Setting {
  char call[64] = "";
  long number = 0;  // the failing call's count, or the delay
  int error = 0;
};

Setting read_setting(const char* variable) {
  Setting setting;
  const char* text = std::getenv(variable);
  const char* colon = text == nullptr ? nullptr : std::strchr(text, ':');
  if (colon == nullptr || static_cast<std::size_t>(colon - text) >= sizeof setting.call) {
    return setting;
  }
  std::memcpy(setting.call, text, static_cast<std::size_t>(colon - text));
  char* rest = nullptr;
  setting.number = std::strtol(colon + 1, &rest, 10);
  if (*rest == ':') {
    setting.error = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
  }
  return setting;
}

// Read at the first call, without the guard of a function's static: the wrapped calloc
// may be called from inside that guard, in a static link.
Setting fault;
Setting late;
bool read = false;
long count = 0;
std::atomic<bool> armed{false};

void read_settings() {
  if (!read) {
    read = true;
    fault = read_setting("DEDIVE_TEST_FAULT");
    late = read_setting("DEDIVE_TEST_DELAY");
  }
}

}  // namespace

Armed::Armed() { armed = true; }

Armed::~Armed() { armed = false; }

bool fails(const char* call, int& error) {
  read_settings();
  if (!armed || std::strcmp(call, fault.call) != 0 || ++count != fault.number) {
    return false;
  }
  error = fault.error;
  return true;
}

void delay(const char* call) {
  read_settings();
  if (armed && std::strcmp(call, late.call) == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(late.number));
  }
}

}  // namespace fault_plan
