// What another local user with no right at all can do to a target's names in the shared
// events' folder: make an object under a name first, and hold it. Removes what it made
// when its input ends.
//
//   squatter spin PATH...         makes a FIFO under each name the moment the name is free,
//                                 again and again, and holds open for reading each one it
//                                 made; once its input ends, says "took N", the names taken
//   squatter KIND PATH            makes one object under the name and holds it, then says
//                                 "made": KIND is read-fifo (a FIFO it reads), fifo (one
//                                 that nobody reads), file, directory, or lock (a file it
//                                 holds locked)

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void wait_for_end_of_input() {
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
}

int spin(const std::vector<std::string>& paths) {
  std::atomic<bool> done{false};
  std::vector<int> held;
  std::thread spinner([&] {
    std::vector<bool> taken(paths.size(), false);
    while (!done) {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!taken[i] && mkfifo(paths[i].c_str(), 0644) == 0) {
          taken[i] = true;
          held.push_back(open(paths[i].c_str(), O_RDWR | O_NONBLOCK));
        }
      }
    }
  });
  std::puts("spinning");
  std::fflush(stdout);
  wait_for_end_of_input();
  done = true;
  spinner.join();
  for (const std::string& path : paths) {
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0 && named.st_uid == geteuid()) {
      unlink(path.c_str());
    }
  }
  std::printf("took %zu\n", held.size());
  return 0;
}

int make(const std::string& kind, const char* path) {
  // A test ends its helpers by closing their input, then SIGTERM at once: the end of input,
  // which also comes when the test process dies, is what removes the object.
  std::signal(SIGTERM, SIG_IGN);
  int fd = -1;
  bool made = true;
  if (kind == "read-fifo" || kind == "fifo") {
    made = mkfifo(path, 0666) == 0 && chmod(path, 0666) == 0;
    if (made && kind == "read-fifo") {
      fd = open(path, O_RDWR | O_NONBLOCK);
      made = fd >= 0;
    }
  } else if (kind == "directory") {
    made = mkdir(path, 0755) == 0;
  } else if (kind == "file" || kind == "lock") {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0644);
    made = fd >= 0 && fchmod(fd, 0644) == 0 && (kind == "file" || flock(fd, LOCK_EX) == 0);
  } else {
    made = false;
  }
  std::puts(made ? "made" : "refused");
  std::fflush(stdout);
  wait_for_end_of_input();
  if (made) {
    if (kind == "directory") {
      rmdir(path);
    } else {
      unlink(path);
    }
  }
  if (fd >= 0) {
    close(fd);
  }
  return made ? 0 : 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc >= 3 && std::strcmp(argv[1], "spin") == 0) {
    return spin(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc == 3) {
    return make(argv[1], argv[2]);
  }
  std::fputs("usage: squatter spin PATH... | squatter KIND PATH\n", stderr);
  return 1;
}
