#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct Outcome {
  int status = -1;  // exit status, or 128 + the signal that ended the process, as a shell has it
  std::string out;
  std::string err;
};

// What a run's standard output or standard error is.
enum class Stream {
  captured,     // a pipe that the test reads
  closed,       // no descriptor at all
  broken_pipe,  // a pipe whose reading end is closed: writes fail with EPIPE
  full_device,  // /dev/full: writes fail with ENOSPC
  over_limit,   // a file, with a file size limit of 0: writes fail with EFBIG
};

struct Launch {
  Stream out = Stream::captured;
  Stream err = Stream::captured;
  bool as_nobody = false;     // root only: run as another user, nobody unless
  unsigned int user = 65534;  //   these IDs say another
  unsigned int group = 65534;
  std::string directory;                 // the working folder, if not the test's
  std::vector<std::string> environment;  // NAME=value settings added to the test's
  std::vector<int> ignored_signals;      // as nohup or a shell's background job leaves them
};

// Runs the command to its end, capturing both streams; a run past the time limit is
// killed and fails the test.
Outcome run(const std::vector<std::string>& command, const Launch& launch = {});

// Runs the commands side by side, all let go at the same moment once every one is ready.
std::vector<Outcome> run_together(const std::vector<std::vector<std::string>>& commands,
                                  const Launch& launch = {});

// The bare event names are the same for every run of the suite on this machine: a test
// holds this lock while it uses them, so that runs from two clones take turns.
class BareNamesLock {
 public:
  BareNamesLock();
  ~BareNamesLock();
  BareNamesLock(const BareNamesLock&) = delete;
  BareNamesLock& operator=(const BareNamesLock&) = delete;

  // The name of the lock's turn-th abstract socket: this user's first, then the next ones
  // past names that other users hold.
  static std::string lock_name(int turn);

 private:
  // Who holds the name: a run of this suite as this user, which it waits for until that
  // run lets go (or end); one bound that is not listening; or anyone or anything else.
  enum class Holder { this_user, not_listening, someone_else };
  static Holder wait_for_holder(const sockaddr_un& address, socklen_t size,
                                std::chrono::steady_clock::time_point end);

  int fd_;
};

// A process that runs beside the test, with a pipe for its standard input, and one for
// its standard output unless the launch gives another stream (read_line then reads
// nothing); its standard error is the test's. At destruction it is
// sent SIGTERM if still running, and SIGKILL if that does not end it; if the test process
// dies first, it is sent SIGTERM.
class Child {
 public:
  explicit Child(const std::vector<std::string>& command, const Launch& launch = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of output without its line break (and CR), or nothing at the end
  // of output or after the time limit.
  std::optional<std::string> read_line();
  void write_line(const std::string& line);
  // All output up to its end; then, with its standard input closed, the exit status (a
  // process past the time limit is killed and fails the test).
  std::string read_rest();
  int wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

}  // namespace test_support
