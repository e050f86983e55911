// The kit's platform on POSIX: processes by fork and exec, FIFOs and the lock file in the
// events' folder, objects planted there by the kit itself.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "system.h"

namespace conformance {

// Runs programs by fork and exec, and makes, reads and removes objects in the events' folder. A
// child goes from spawn into a Process, which holds its pid, the read end of its output, bytes
// read but not yet returned, and its status once reaped. An empty status means the pid still has
// to be waited for; a filled one means it must not be signalled again. Descriptors of planted live
// FIFOs and sockets stay open in two maps keyed by event name until remove_planted closes them.
struct Process {
  pid_t pid = -1;
  int output = -1;
  std::string buffer;
  std::optional<int> status;
};

namespace {

#if defined(__linux__)
const std::string folder = "/dev/shm/";
#else
const std::string folder = "/tmp/";
#endif

constexpr uid_t other_user = 65534;  // nobody

// The name goes in unchecked, so a "/" in it gives a path one folder deeper, which
// plant_live_event counts on.
std::string path_of(const std::string& event_name) { return folder + "event." + event_name; }

std::string lock_path_of(const std::string& kill_event_name) {
  return folder + "event-lock." + kill_event_name;
}

// A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137. No result is negative,
// which keeps it apart from not_started and not_ended.
int status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Forks the command with standard input from /dev/null and standard output to out (or
// /dev/null); the child dies with the kit. -1, and the child reaped, when the command could
// not be run: the child tells its exec's error through a pipe that a successful exec closes.
pid_t spawn(const std::vector<std::string>& command, const std::string* instance_text, int out,
            bool as_other_user) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) {
    // The pointers borrow the command's own strings, so the command must outlive the exec.
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  int exec_error[2];
  if (pipe(exec_error) != 0) {
    return -1;
  }
  // Close-on-exec on the write end is what turns a successful exec into an end of file for the
  // parent.
  fcntl(exec_error[0], F_SETFD, FD_CLOEXEC);
  fcntl(exec_error[1], F_SETFD, FD_CLOEXEC);
  const pid_t pid = fork();
  if (pid != 0) {
    // The parent's copy must go first, or the read below would never see the end of the pipe.
    close(exec_error[1]);
    int error = 0;
    ssize_t got = 0;
    do {
      got = read(exec_error[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(exec_error[0]);
    // Bytes in the pipe are the errno of a failed exec; that child is reaped here, so callers
    // never get its pid. A failed fork returns its own -1 below.
    if (pid > 0 && got > 0) {
      waitpid(pid, nullptr, 0);
      return -1;
    }
    return pid;
  }
  close(exec_error[0]);
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  const int nothing = open("/dev/null", O_RDWR);
  dup2(nothing, 0);
  dup2(out >= 0 ? out : nothing, 1);
  // HeldEvent::set ignores SIGPIPE in the kit, and an ignored signal stays ignored across exec.
  signal(SIGPIPE, SIG_DFL);
  if (instance_text != nullptr) {
    setenv("DEDIVE_INSTANCE", instance_text->c_str(), 1);
  }
  // Groups and gid change before the uid, because once setuid has given up root the other two
  // would be refused. A failure here writes nothing to the pipe, so the caller sees a started
  // program that exits with 126.
  if (as_other_user &&
      (setgroups(0, nullptr) != 0 || setgid(other_user) != 0 || setuid(other_user) != 0)) {
    _exit(126);
  }
  execvp(argv[0], argv.data());
  const int error = errno;
  if (write(exec_error[1], &error, sizeof error) < 0) {
    _exit(127);
  }
  // _exit skips the exit handlers and the stdio buffers copied from the kit, which exit would run
  // and flush a second time.
  _exit(127);
}

// Joins inode, mode, owner, size and modification time in seconds, then a link's aim or a regular
// file's first 256 bytes. The inode shows a replacement by a similar object; the 30 bytes that
// plant writes to a file fit whole.
std::string fingerprint_of(const std::string& path, const struct stat& named) {
  std::string print = std::to_string(named.st_ino) + " " + std::to_string(named.st_mode) + " " +
                      std::to_string(named.st_uid) + " " + std::to_string(named.st_size) + " " +
                      std::to_string(named.st_mtime);
  if (S_ISLNK(named.st_mode)) {
    char aim[4096];
    const ssize_t length = readlink(path.c_str(), aim, sizeof aim);
    print += " -> " + std::string(aim, length > 0 ? static_cast<std::size_t>(length) : 0);
  } else if (S_ISREG(named.st_mode)) {
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
      char bytes[256];
      const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
      print += " " + std::string(bytes, got);
      std::fclose(file);
    }
  }
  return print;
}

// Live events the kit planted: the FIFO's descriptor, and the folder made for it ("" if none).
// cppcheck takes members read through the map for unused.
struct PlantedFifo {
  // cppcheck-suppress unusedStructMember
  int fd;
  // cppcheck-suppress unusedStructMember
  std::string folder;
};
std::map<std::string, PlantedFifo>& planted_fifos() {
  static std::map<std::string, PlantedFifo> fifos;
  return fifos;
}

// Sockets the kit planted, open until removed.
std::map<std::string, int>& planted_sockets() {
  static std::map<std::string, int> sockets;
  return sockets;
}

}  // namespace

void Ending::operator()(Process* process) const {
  // Once the status is known the pid has been reaped and the system may give it to another
  // process, so it is signalled only before that.
  if (process->pid > 0 && !process->status) {
    kill(process->pid, SIGKILL);
    waitpid(process->pid, nullptr, 0);
  }
  if (process->output >= 0) {
    close(process->output);
  }
  delete process;
}

Running start(const std::vector<std::string>& command, const std::string& instance_text) {
  int fds[2];
  if (command.empty() || pipe(fds) != 0) {
    return Running();
  }
  // Otherwise the program would inherit a reader of its own output, and would get no broken pipe
  // after the kit closes its end.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const pid_t pid = spawn(command, &instance_text, fds[1], false);
  // With a write end left open in the kit, read_line would wait for its timeout instead of seeing
  // the program's output end.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return Running();
  }
  Running process(new Process);
  process->pid = pid;
  process->output = fds[0];
  return process;
}

// Serves buffered lines before looking at the clock, so a line already read is returned even with
// a timeout of 0. From "\n\nready\nne" it returns "ready" and keeps "ne" for the next call. The
// deadline is set once, so empty lines don't extend it, and a last line without a line break is
// not returned.
std::optional<std::string> read_line(Process& process, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::size_t newline = process.buffer.find('\n');
    if (newline != std::string::npos) {
      std::string line = process.buffer.substr(0, newline);
      process.buffer.erase(0, newline + 1);
      if (line.empty()) {
        continue;
      }
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd readable{process.output, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char bytes[512];
    const ssize_t got = read(process.output, bytes, sizeof bytes);
    if (got <= 0) {
      return std::nullopt;
    }
    process.buffer.append(bytes, static_cast<std::size_t>(got));
  }
}

// Asks every 2 ms without blocking, and at least once even with a timeout of 0. The status is kept
// in the process, so a later call answers at once and does not wait for a reaped pid.
std::optional<int> wait_exit(Process& process, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!process.status) {
    int wait_status = 0;
    const pid_t ended = waitpid(process.pid, &wait_status, WNOHANG);
    if (ended == process.pid) {
      process.status = status_of(wait_status);
    } else if (ended < 0 || std::chrono::steady_clock::now() >= end) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return process.status;
}

bool clog_output(const Process& process) {
#if defined(__linux__)
  // The pipe itself, opened afresh: the kit keeps no writing end of its own, which would
  // keep it from seeing the program's output end.
  const std::string pipe_path = "/proc/" + std::to_string(process.pid) + "/fd/1";
  const int fd = open(pipe_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const std::string lines(4096, '\n');
  // Whole blocks go in until one no longer fits, then single bytes fill what is left. Non-blocking
  // writes make the full pipe fail with EAGAIN instead of stopping the kit.
  while (write(fd, lines.data(), lines.size()) > 0) {
  }
  while (write(fd, lines.data(), 1) > 0) {
  }
  close(fd);
  return errno == EAGAIN;
#else
  (void)process;
  return false;
#endif
}

// The write end opens only while the FIFO has a reader, so a dead target's gives -1. FIONREAD
// counts the unread bytes and leaves them there.
int pending_sets(const std::string& event_name) {
  const int fd = open(path_of(event_name).c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  int pending = -1;
  if (ioctl(fd, FIONREAD, &pending) != 0) {
    pending = -1;
  }
  close(fd);
  return pending;
}

void kill_hard(Process& process) {
  if (!process.status) {
    kill(process.pid, SIGKILL);
    int wait_status = 0;
    waitpid(process.pid, &wait_status, 0);
    // Recording the status keeps Ending from killing or waiting for this pid again.
    process.status = status_of(wait_status);
  }
}

bool pause(const Process& process, bool paused) {
  if (kill(process.pid, paused ? SIGSTOP : SIGCONT) != 0) {
    return false;
  }
  if (paused) {
    // Stopped once the system says so, not merely once asked.
    int wait_status = 0;
    return waitpid(process.pid, &wait_status, WUNTRACED) == process.pid && WIFSTOPPED(wait_status);
  }
  return true;
}

int run(const std::vector<std::string>& command, int timeout_ms, bool as_other_user) {
  if (command.empty()) {
    return not_started;
  }
  const pid_t pid = spawn(command, nullptr, -1, as_other_user);
  if (pid < 0) {
    return not_started;
  }
  // This Process has no Ending to clean up after it, so the timeout branch below must kill and
  // reap the child itself. Its output went to /dev/null, so there is no descriptor to close.
  Process process;
  process.pid = pid;
  const std::optional<int> status = wait_exit(process, timeout_ms);
  if (!status) {
    kill_hard(process);
    return not_ended;
  }
  return *status;
}

std::string no_other_user() {
  return geteuid() == 0 ? "" : "needs root, to run the program as another user";
}

Found look(const std::string& event_name) {
  const std::string path = path_of(event_name);
  Found found;
  struct stat named {};
  // lstat sees a link itself, not its aim. A name that cannot be read gives the default Found:
  // nothing, with an empty fingerprint.
  if (lstat(path.c_str(), &named) != 0) {
    return found;
  }
  found.fingerprint = fingerprint_of(path, named);
  if (S_ISFIFO(named.st_mode)) {
    // A non-blocking open for writing fails on a FIFO that nobody reads, which tells a live event
    // from a leftover. Nothing is written, so the probe adds no set; any other failure to open
    // also counts as no reader.
    const int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    found.kind = probe >= 0 ? Kind::event : Kind::fifo_without_reader;
    if (probe >= 0) {
      close(probe);
    }
  } else if (S_ISREG(named.st_mode)) {
    found.kind = Kind::file;
  } else if (S_ISDIR(named.st_mode)) {
    found.kind = Kind::directory;
  } else if (S_ISLNK(named.st_mode)) {
    found.kind = Kind::link;
  } else if (S_ISSOCK(named.st_mode)) {
    found.kind = Kind::socket;
  } else {
    found.kind = Kind::other;
  }
  // The mask drops the file type but keeps the setuid, setgid and sticky bits. The problem is
  // filled in for an object of any kind, so it means something only together with the kind.
  const mode_t mode = named.st_mode & 07777;
  if (named.st_uid != geteuid()) {
    found.problem = "owned by another user";
  } else if (mode != 0600) {
    char text[64];
    std::snprintf(text, sizeof text, "mode %04o, where a target started plainly grants 0600",
                  static_cast<unsigned>(mode));
    found.problem = text;
  }
  return found;
}

std::string lock_path(const std::string& kill_event_name) { return lock_path_of(kill_event_name); }

std::string lock_problem(const std::string& kill_event_name) {
  const std::string path = lock_path_of(kill_event_name);
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0) {
    return "no lock file " + path;
  }
  if (!S_ISREG(named.st_mode) || named.st_uid != geteuid() || (named.st_mode & 07777) != 0600) {
    return "the lock file is not a regular file of its user's, mode 0600";
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return "the lock file cannot be opened";
  }
  // flock locks belong to an open file, so this fresh open conflicts with a holder even inside the
  // kit. If the lock is free, the probe takes it and the close gives it back.
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held ? "" : "nobody holds the lock file's lock";
}

std::vector<std::string> others_named(const std::string& text) {
  std::vector<std::string> others;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) {
    return others;
  }
  const std::string own[] = {"event.VQ_KILL_EVENT_" + text, "event.VQ_INTERRUPT_EVENT_" + text};
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // A plain substring match: a lock file left behind, "event-lock.VQ_KILL_EVENT_" and the text,
    // is reported too.
    if (name.find(text) != std::string::npos && name != own[0] && name != own[1]) {
      others.push_back(folder + name);
    }
  }
  closedir(listing);
  return others;
}

// Each kind is made by a call that fails when the name is taken, so an existing object is not
// overwritten.
bool plant(const std::string& event_name, Kind kind, const std::string& link_to) {
  const std::string path = path_of(event_name);
  switch (kind) {
    case Kind::file: {
      FILE* file = std::fopen(path.c_str(), "wx");
      if (file == nullptr) {
        return false;
      }
      std::fputs("planted by dedive-conformance\n", file);
      return std::fclose(file) == 0;
    }
    case Kind::directory:
      return mkdir(path.c_str(), 0700) == 0;
    case Kind::link:
      return symlink(path_of(link_to).c_str(), path.c_str()) == 0;
    case Kind::fifo_without_reader:
      return mkfifo(path.c_str(), 0600) == 0;
    case Kind::socket: {
      sockaddr_un address{};
      // The path must leave room for a final zero byte, which the zeroed address supplies since
      // copy adds none.
      if (path.size() >= sizeof address.sun_path) {
        return false;
      }
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      address.sun_family = AF_UNIX;
      path.copy(address.sun_path, path.size());
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(fd, 1) != 0) {
        if (fd >= 0) {
          close(fd);
        }
        return false;
      }
      planted_sockets()[event_name] = fd;
      return true;
    }
    default:
      return false;
  }
}

bool plant_live_event(const std::string& event_name, bool other_users) {
  const std::string path = path_of(event_name);
  const std::size_t slash = path.rfind('/');
  std::string made;
  // The folder's own last slash is at size() - 1, so this holds only for a slash in the event
  // name. "VQ_KILL_EVENT_a/b" makes the folder "event.VQ_KILL_EVENT_a", and the FIFO in it is "b".
  if (slash >= folder.size()) {
    made = path.substr(0, slash);
    if (mkdir(made.c_str(), 0700) != 0) {
      return false;
    }
  }
  const bool made_fifo =
      mkfifo(path.c_str(), 0600) == 0 && (!other_users || chown(path.c_str(), 65534, 65534) == 0);
  // Opened for both ways, the FIFO needs no peer and has a reader as long as the descriptor stays
  // open, so a sender's open succeeds.
  const int fd = made_fifo ? open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd < 0) {
    unlink(path.c_str());
    if (!made.empty()) {
      rmdir(made.c_str());
    }
    return false;
  }
  planted_fifos()[event_name] = {fd, made};
  return true;
}

// Each byte is one set, and reading takes it, so a second call counts only what came since. An
// unknown name gives 0.
int planted_sets(const std::string& event_name) {
  const auto planted = planted_fifos().find(event_name);
  int sets = 0;
  char bytes[512];
  for (ssize_t got = 0; planted != planted_fifos().end() &&
                        (got = read(planted->second.fd, bytes, sizeof bytes)) > 0;) {
    sets += static_cast<int>(got);
  }
  return sets;
}

HeldEvent::HeldEvent(const std::string& event_name)
    : fd_(open(path_of(event_name).c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) {}

HeldEvent::~HeldEvent() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool HeldEvent::opened() const { return fd_ >= 0; }

bool HeldEvent::set() {
  signal(SIGPIPE, SIG_IGN);  // a FIFO without a reader refuses with EPIPE, which is the answer
  const char byte = 'x';
  // EAGAIN means the FIFO is full, so sets are already pending and this one counts as made.
  return fd_ >= 0 && (write(fd_, &byte, 1) == 1 || errno == EAGAIN);
}

std::string no_held_events() { return ""; }

void remove_planted(const std::string& event_name) {
  const std::string path = path_of(event_name);
  const auto fifo = planted_fifos().find(event_name);
  if (fifo != planted_fifos().end()) {
    close(fifo->second.fd);
    // The FIFO goes before its folder, since rmdir removes only an empty one.
    unlink(path.c_str());
    if (!fifo->second.folder.empty()) {
      rmdir(fifo->second.folder.c_str());
    }
    planted_fifos().erase(fifo);
    return;
  }
  // rmdir fails on anything but a directory, and unlink then takes the file, FIFO, socket or link,
  // leaving a link's aim alone.
  if (rmdir(path.c_str()) != 0) {
    unlink(path.c_str());
  }
  const auto socket_fd = planted_sockets().find(event_name);
  if (socket_fd != planted_sockets().end()) {
    close(socket_fd->second);
    planted_sockets().erase(socket_fd);
  }
}

bool pin_own_user() { return setenv("DEDIVE_OWNER", std::to_string(geteuid()).c_str(), 1) == 0; }

std::vector<Kind> plantable() {
  return {Kind::file, Kind::directory, Kind::link, Kind::socket, Kind::fifo_without_reader};
}

const char* other_kind_name() { return "other"; }

// Reads until nothing is left, so checks that follow start from zero. The descriptor must not
// block, or the read of an empty event would wait.
int take_sets(dedive_target* target, dedive_request request) {
  const int fd = dedive_target_waitable(target, request);
  int sets = 0;
  char bytes[512];
  for (ssize_t got = 0; (got = read(fd, bytes, sizeof bytes)) > 0;) {
    sets += static_cast<int>(got);
  }
  return sets;
}

// 230 characters. The lock file's prefix, "event-lock.VQ_KILL_EVENT_", is 25 bytes long as well,
// so its name fits too.
int longest_text() {
  // The interrupt event's file name, "event.VQ_INTERRUPT_EVENT_" and the text, in NAME_MAX.
  return 255 - 25;
}

const char* set_only_sddl() { return nullptr; }

// Null sends the no-right case on to its second way, running the program as another user.
const char* deny_own_user_sddl() { return nullptr; }

bool has_best_fit() { return false; }

long current_process() { return static_cast<long>(getpid()); }

}  // namespace conformance
