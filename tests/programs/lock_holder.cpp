// Holds what it can of the files it is given, as a user who was granted the right to set a
// target's events may try to, to keep a dead target's name from being taken again: each file
// opened without waiting, for writing, then for reading, and on each descriptor a shared lock
// (an exclusive one where that is refused). Says one line per file, "held" or "refused",
// then holds them until its input ends; each line "again" on its input makes it try once
// more (what it held stays held), as such a user may once the target has died.
//
//   lock-holder PATH...

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

void hold_all(int count, char* paths[]) {
  for (int i = 0; i < count; ++i) {
    bool held = false;
    for (const int mode : {O_WRONLY, O_RDONLY}) {
      const int fd = open(paths[i], mode | O_NONBLOCK | O_NOFOLLOW);
      if (fd >= 0 && (flock(fd, LOCK_SH | LOCK_NB) == 0 || flock(fd, LOCK_EX | LOCK_NB) == 0)) {
        held = true;
      }
    }
    std::printf("%s %s\n", held ? "held" : "refused", paths[i]);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  hold_all(argc - 1, argv + 1);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    if (std::strcmp(line, "again\n") == 0) {
      hold_all(argc - 1, argv + 1);
    }
  }
  return 0;
}
