/*
 * Joins folder, prefix and name into a FIFO's path, checking the whole name before anything is
 * copied.
 */
#include "event_path.h"

#include <cstring>

namespace dedive {

bool make_event_path(EventPath& path, const char* event_name) {
  path[0] = '\0';
  const std::size_t folder_length = sizeof event_folder - 1;
  const std::size_t prefix_length = sizeof event_file_prefix - 1;
  std::size_t length = 0;
  for (; event_name[length] != '\0'; ++length) {
    // The + 1 keeps room for the terminating zero, so the longest name accepted has
    // event_name_size - 1 characters.
    if (event_name[length] == '/' || length + 1 >= event_name_size) {
      return false;
    }
  }
  std::memcpy(path, event_folder, folder_length);
  std::memcpy(path + folder_length, event_file_prefix, prefix_length);
  // length + 1 copies the name's terminating zero too, which ends the path.
  std::memcpy(path + folder_length + prefix_length, event_name, length + 1);
  return true;
}

}  // namespace dedive
