/*
 * Builds event names from an optional prefix, a base chosen by the signal number, and "_" with the
 * instance text. The shorter make_event_name passes an empty prefix to the longer one, which
 * leaves the name empty when it fails.
 */
#include "event_names.h"

#include <cstring>

namespace dedive {

const char* base_event_name(std::int32_t signal_number) {
  switch (signal_number) {
    case 9:
      return "VQ_KILL_EVENT";
    case 8:
      return "VQ_INTERRUPT_EVENT";
    default:
      return nullptr;
  }
}

bool names_a_target(const char* instance_text) {
  return instance_text == nullptr || std::strpbrk(instance_text, "/\\") == nullptr;
}

bool make_event_name(EventName& name, std::int32_t signal_number, const char* instance_text) {
  return make_event_name(name, "", signal_number, instance_text);
}

bool make_event_name(EventName& name, const char* prefix, std::int32_t signal_number,
                     const char* instance_text) {
  name[0] = '\0';
  const char* base = base_event_name(signal_number);
  if (base == nullptr) {
    return false;
  }
  const std::size_t prefix_length = std::strlen(prefix);
  const std::size_t base_length = std::strlen(base);
  const std::size_t suffix_length = instance_text == nullptr ? 0 : 1 + std::strlen(instance_text);
  // The first test keeps the subtraction in the second from wrapping below zero. Together they
  // leave room for the terminator.
  if (prefix_length + base_length >= event_name_size ||
      suffix_length >= event_name_size - prefix_length - base_length) {
    return false;
  }
  std::memcpy(name, prefix, prefix_length);
  std::memcpy(name + prefix_length, base, base_length);
  char* suffix = name + prefix_length + base_length;
  // A null text adds nothing, while an empty one still adds "_". Signal 9 with "a" gives
  // VQ_KILL_EVENT_a.
  if (instance_text != nullptr) {
    suffix[0] = '_';
    std::memcpy(suffix + 1, instance_text, suffix_length - 1);
  }
  suffix[suffix_length] = '\0';
  return true;
}

}  // namespace dedive
