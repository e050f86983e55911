#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <thread>
#include <utility>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto time_limit = std::chrono::seconds(60);

void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
}

// Forks and execs; fds gives the child's standard input, output and error (-1: close).
// A child given a gate (a pipe) waits until the parent closes the gate's writing end.
pid_t start(const std::vector<std::string>& command, const int fds[3], const Launch& launch,
            const int* gate = nullptr) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  // Opened while still root, so that the folders above the program need not be open to
  // the other user.
  const int program = launch.as_nobody ? open(argv[0], O_RDONLY | O_CLOEXEC) : -1;
  const bool over_limit = launch.out == Stream::over_limit || launch.err == Stream::over_limit;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // Nothing outlives a test process that is killed: each helper is asked to end.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
      _exit(124);
    }
    // What the test runner ignored or blocked is not what a shell gives a command.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      signal(signal_number, SIG_DFL);
    }
    for (const int signal_number : launch.ignored_signals) {
      signal(signal_number, SIG_IGN);
    }
    char ignored = 0;
    if (gate != nullptr && (close(gate[1]) != 0 || read(gate[0], &ignored, 1) < 0)) {
      _exit(125);
    }
    for (int target = 0; target < 3; ++target) {
      if (fds[target] < 0) {
        close(target);
      } else if (fds[target] != target) {
        dup2(fds[target], target);
      } else {
        fcntl(target, F_SETFD, 0);
      }
    }
    for (const std::string& setting : launch.environment) {
      putenv(const_cast<char*>(setting.c_str()));
    }
    const rlimit no_file_size{0, 0};
    if ((!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) ||
        (over_limit && setrlimit(RLIMIT_FSIZE, &no_file_size) != 0)) {
      _exit(125);
    }
    if (launch.as_nobody) {
      if (setgroups(0, nullptr) != 0 || setgid(launch.group) != 0 || setuid(launch.user) != 0) {
        _exit(126);
      }
      fexecve(program, argv.data(), environ);
      _exit(127);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (program >= 0) {
    close(program);
  }
  return pid;
}

// The descriptor a run's stream is given, and the pipe that captures it when it is one.
int stream_for(Stream stream, int pipe_fds[2]) {
  switch (stream) {
    case Stream::captured:
      make_pipe(pipe_fds);
      return pipe_fds[1];
    case Stream::closed:
      return -1;
    case Stream::broken_pipe: {
      int broken[2];
      make_pipe(broken);
      close(broken[0]);
      return broken[1];
    }
    case Stream::full_device:
      return open("/dev/full", O_WRONLY | O_CLOEXEC);
    case Stream::over_limit:
      break;
  }
  char path[] = "/tmp/dedive-test-output-XXXXXX";
  const int file = mkostemp(path, O_CLOEXEC);
  unlink(path);
  return file;
}

int decoded_status(int raw) {
  if (WIFSIGNALED(raw)) {
    return 128 + WTERMSIG(raw);
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int exit_status(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return decoded_status(raw);
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::vector<Outcome> run_together(const std::vector<std::vector<std::string>>& commands,
                                  const Launch& launch) {
  int gate[2];
  make_pipe(gate);
  const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<pid_t> pids;
  std::vector<pollfd> streams;      // each process's standard output, then its error
  std::vector<std::string*> texts;  // where each stream's bytes go
  std::vector<Outcome> outcomes(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    const int fds[3] = {null_input, stream_for(launch.out, out), stream_for(launch.err, err)};
    pids.push_back(start(commands[i], fds, launch, gate));
    for (const int fd : {fds[1], fds[2]}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    // A stream that is not captured reads as nothing.
    for (auto [reader, text] : {std::pair{out[0], &outcomes[i].out}, {err[0], &outcomes[i].err}}) {
      if (reader >= 0) {
        streams.push_back({reader, POLLIN, 0});
        texts.push_back(text);
      }
    }
  }
  close(null_input);
  close(gate[0]);
  close(gate[1]);  // lets them all go at once

  const auto deadline = Clock::now() + time_limit;
  std::size_t open_streams = streams.size();
  while (open_streams > 0) {
    if (poll(streams.data(), streams.size(), remaining_ms(deadline)) == 0) {
      for (const pid_t pid : pids) {
        kill(pid, SIGKILL);
      }
      ADD_FAILURE() << commands[0][0] << " did not end within the time limit";
      break;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd >= 0 && streams[i].revents != 0) {
        char chunk[4096];
        const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
        if (got > 0) {
          texts[i]->append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          close(streams[i].fd);
          streams[i].fd = -1;
          --open_streams;
        }
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) {
      close(stream.fd);
    }
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    outcomes[i].status = exit_status(pids[i]);
  }
  return outcomes;
}

Outcome run(const std::vector<std::string>& command, const Launch& launch) {
  return run_together({command}, launch).front();
}

// The lock is an abstract socket that one process at a time can bind: no path that another
// user could plant or hold, and released by the kernel whenever its holder ends. A name
// bound by another user is passed over for the next, so that nobody can stall the suite.
BareNamesLock::BareNamesLock() : fd_(-1) {
  const auto deadline = Clock::now() + time_limit;
  int refusals = 0;
  for (int turn = 0; Clock::now() < deadline;) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = lock_name(turn);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int lock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lock < 0) {
      break;
    }
    // Never accepted: a waiter's probe stays queued until the lock is let go.
    if (bind(lock, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
        listen(lock, SOMAXCONN) == 0) {
      fd_ = lock;
      return;
    }
    close(lock);
    switch (wait_for_holder(address, size, deadline)) {
      case Holder::this_user:
        refusals = 0;  // it let go: the name is tried again
        break;
      case Holder::not_listening:
        // A run of the suite between its bind and its listen, for a moment; one bound for
        // half a second that takes no connection is no lock of this suite's.
        if (++refusals <= 50) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          break;
        }
        [[fallthrough]];
      case Holder::someone_else:
        ++turn;
        refusals = 0;
        break;
    }
  }
  ADD_FAILURE() << "cannot lock the bare event names";
}

std::string BareNamesLock::lock_name(int turn) {
  return "dedive-tests-bare-names-" + std::to_string(geteuid()) + "-" + std::to_string(turn);
}

BareNamesLock::Holder BareNamesLock::wait_for_holder(const sockaddr_un& address, socklen_t size,
                                                     std::chrono::steady_clock::time_point end) {
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) {
    return Holder::someone_else;
  }
  Holder holder = Holder::someone_else;
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (connect(probe, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
    if (getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 &&
        peer.uid == geteuid()) {
      // Another run of this suite: its lock ends the queued probe when it is let go.
      holder = Holder::this_user;
      pollfd ended{probe, POLLIN, 0};
      while (Clock::now() < end && poll(&ended, 1, 100) == 0) {
      }
    }
  } else if (errno == ECONNREFUSED) {
    holder = Holder::not_listening;
  }
  // Anything else (a full queue, say) is no answer of this suite's, and is passed over.
  close(probe);
  return holder;
}

BareNamesLock::~BareNamesLock() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

Child::Child(const std::vector<std::string>& command, const Launch& launch) {
  int in[2];
  int out[2] = {-1, -1};
  make_pipe(in);
  const int fds[3] = {in[0], stream_for(launch.out, out), 2};
  pid_ = start(command, fds, launch);
  close(in[0]);
  if (fds[1] >= 0) {
    close(fds[1]);
  }
  input_ = in[1];
  output_ = out[0];
}

Child::~Child() {
  if (input_ >= 0) {
    close(input_);
  }
  if (output_ >= 0) {
    close(output_);
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // One that does not end when asked is made to.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        exit_status(pid_);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

std::optional<std::string> Child::read_line() {
  if (output_ < 0) {
    return std::nullopt;
  }
  const auto deadline = Clock::now() + time_limit;
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return line;
    }
    pollfd stream{output_, POLLIN, 0};
    if (poll(&stream, 1, remaining_ms(deadline)) <= 0) {
      ADD_FAILURE() << "no line from the process within the time limit";
      return std::nullopt;
    }
    char chunk[4096];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) {
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

void Child::write_line(const std::string& line) {
  // A process that has ended fails the test, not the test process with SIGPIPE.
  static const bool pipe_signal_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  const std::string text = line + "\n";
  if (!pipe_signal_ignored ||
      write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ADD_FAILURE() << "cannot write to the process: " << std::strerror(errno);
  }
}

std::string Child::read_rest() {
  std::string rest;
  while (auto line = read_line()) {
    rest += *line + "\n";
  }
  return rest;
}

int Child::wait() {
  // Nothing more will be written to it; one that still does not end is made to.
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  const auto deadline = Clock::now() + time_limit;
  int raw = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid_, &raw, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended == 0) {
    ADD_FAILURE() << "the process did not end within the time limit";
    kill(pid_, SIGKILL);
  }
  const int status = ended == 0 ? exit_status(pid_) : decoded_status(raw);
  pid_ = -1;
  return status;
}

}  // namespace test_support
