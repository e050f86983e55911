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

bool make_event_name(EventName& name, std::int32_t signal_number, const char* instance_text) {
  name[0] = '\0';
  const char* base = base_event_name(signal_number);
  if (base == nullptr) {
    return false;
  }
  const std::size_t base_length = std::strlen(base);
  const std::size_t suffix_length = instance_text == nullptr ? 0 : 1 + std::strlen(instance_text);
  if (suffix_length >= event_name_size - base_length) {
    return false;
  }
  std::memcpy(name, base, base_length);
  if (instance_text != nullptr) {
    name[base_length] = '_';
    std::memcpy(name + base_length + 1, instance_text, suffix_length - 1);
  }
  name[base_length + suffix_length] = '\0';
  return true;
}

}  // namespace dedive
