/*
 * Joins the event folder, a file prefix and an event name into a path; events and locks differ
 * only in the prefix. On failure the path is left empty.
 */
#include "event_path.h"

#include <climits>
#include <cstring>

namespace dedive {

namespace {

bool make_path(EventPath& path, const char* prefix, const char* event_name) {
  path[0] = '\0';
  const std::size_t folder_length = sizeof event_folder - 1;
  const std::size_t prefix_length = std::strlen(prefix);
  std::size_t length = 0;
  for (; event_name[length] != '\0'; ++length) {
    // A slash would make the name more than one path component. The limit counts prefix and name
    // together: with a 10-byte prefix and a NAME_MAX of 255, 245 bytes pass and 246 fail.
    if (event_name[length] == '/' || prefix_length + length + 1 > NAME_MAX) {
      return false;
    }
  }
  std::memcpy(path, event_folder, folder_length);
  std::memcpy(path + folder_length, prefix, prefix_length);
  std::memcpy(path + folder_length + prefix_length, event_name, length + 1);
  return true;
}

}  // namespace

bool make_event_path(EventPath& path, const char* event_name) {
  return make_path(path, event_file_prefix, event_name);
}

bool make_lock_path(EventPath& path, const char* kill_event_name) {
  return make_path(path, lock_file_prefix, kill_event_name);
}

}  // namespace dedive
