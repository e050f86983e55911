// Holds what it can of the files it is given, as a user who was granted the right to set a
// target's events may try to, to keep a dead target's name from being taken again: each file
// opened without waiting, for writing, then for reading, and on each descriptor a shared lock
// (an exclusive one where that is refused). Says one line per file, "held" or "refused",
// then holds them until its input ends.
//
//   lock-holder PATH...

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    bool held = false;
    for (const int mode : {O_WRONLY, O_RDONLY}) {
      const int fd = open(argv[i], mode | O_NONBLOCK | O_NOFOLLOW);
      if (fd >= 0 && (flock(fd, LOCK_SH | LOCK_NB) == 0 || flock(fd, LOCK_EX | LOCK_NB) == 0)) {
        held = true;
      }
    }
    std::printf("%s %s\n", held ? "held" : "refused", argv[i]);
  }
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
  return 0;
}
