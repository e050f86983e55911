// The lock that runs of the suite from several clones take turns by, for the bare event
// names: one holder at a time, no path that another user could plant a link under, and no
// stall by another user who holds its name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/builds.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// A process that holds the lock's first name, as another user would, until it is killed;
// with fill, it listens with the least backlog and fills it, so that probes find no room.
pid_t squat_first_lock_name(uid_t user, bool fill = false) {
  int ready[2];
  if (pipe(ready) != 0) {
    return -1;
  }
  const std::string name = test_support::BareNamesLock::lock_name(0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int lock = socket(AF_UNIX, SOCK_STREAM, 0);
    if (setuid(user) != 0) {
      _exit(1);
    }
    // Another test of this suite may hold the lock a moment: the name is taken once free.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    for (int tries = 0; bind(lock, reinterpret_cast<const sockaddr*>(&address), size) != 0;
         ++tries) {
      if (tries == 3000) {
        _exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (listen(lock, fill ? 0 : 1) != 0) {
      _exit(1);
    }
    for (int queued = 0; fill && queued < 16; ++queued) {
      const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(probe, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        break;  // the queue is full
      }
    }
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) {
      _exit(1);
    }
    alarm(60);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  const bool held = pid > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!held && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(BareNamesLock, IsHeldByOneRunAtATime) {
  // Another run of the suite, made before the lock is taken so that it holds no copy of
  // it: it gets the lock only once the first lets it go.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t waiter = fork();
  if (waiter == 0) {
    close(go[1]);
    char byte = 0;
    if (read(go[0], &byte, 1) < 0) {
      _exit(1);
    }
    const auto start = Clock::now();
    const test_support::BareNamesLock second;
    _exit(Clock::now() - start >= std::chrono::milliseconds(300) ? 0 : 1);
  }
  ASSERT_GT(waiter, 0);
  close(go[0]);
  auto lock = std::make_unique<test_support::BareNamesLock>();
  close(go[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  lock.reset();
  int status = -1;
  waitpid(waiter, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the second run got the lock while the first held it";
}

// Another user holds the first name: listening and answering, or with its queue full, so
// that a probe finds no room. Either way the lock is taken under the next name.
TEST(BareNamesLock, IsNotStalledByAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to hold the lock's name as another user";
  }
  for (const bool fill : {false, true}) {
    SCOPED_TRACE(fill ? "a full queue" : "answering");
    const pid_t squatter = squat_first_lock_name(65534, fill);
    ASSERT_GT(squatter, 0);
    const auto start = Clock::now();
    {
      const test_support::BareNamesLock lock;
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    }
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
  }
}

// The lock of the last release was a file in /tmp, opened with O_CREAT through any link.
TEST(BareNamesLock, FollowsNoLinkPlantedInTmp) {
  const std::string planted = "/tmp/dedive-tests-bare-names.lock";
  const std::string aim = "/tmp/" + test_support::unique_text("planted-aim");
  if (symlink(aim.c_str(), planted.c_str()) != 0) {
    GTEST_SKIP() << "something else stands at " << planted;
  }
  { const test_support::BareNamesLock lock; }
  EXPECT_NE(access(aim.c_str(), F_OK), 0) << "the lock created what a planted link names";
  unlink(planted.c_str());
  unlink(aim.c_str());
}

}  // namespace
