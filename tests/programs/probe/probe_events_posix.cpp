#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "event_path.h"
#include "probe_events.h"

namespace event_probe {

namespace {

struct Event {
  dedive::EventPath path;
  int reader;
  int writer;
};

constexpr std::size_t most_events = 16;
Event events[most_events];
volatile sig_atomic_t event_count = 0;

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Ended by a test or its harness: the FIFOs go too.
void remove_and_exit(int /*signal_number*/) {
  for (sig_atomic_t i = 0; i < event_count; ++i) {
    unlink(events[i].path);
  }
  _exit(3);
}

void remove_on_stop_signals() {
  static bool installed = false;
  if (installed) {
    return;
  }
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_and_exit;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : stop_signals) {
    sigaddset(&action.sa_mask, signal_number);
  }
  for (const int signal_number : stop_signals) {
    sigaction(signal_number, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
}

// A FIFO of this user's that nobody reads, left by a run that was killed, gives the name
// back; anything else under it keeps it taken.
bool remove_if_stale(const char* path) {
  struct stat named {};
  if (lstat(path, &named) != 0 || !S_ISFIFO(named.st_mode) || named.st_uid != geteuid()) {
    return false;
  }
  const int probe = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (probe >= 0) {
    close(probe);
    return false;
  }
  return errno == ENXIO && unlink(path) == 0;
}

mode_t mode_for(Rights rights) {
  switch (rights) {
    case Rights::owner:
      return 0600;
    case Rights::set_only:
      return 0222;
    case Rights::read_only:
      break;
  }
  return 0444;
}

}  // namespace

bool create_probe_event(const char* name, Rights rights) {
  remove_on_stop_signals();
  if (event_count == most_events) {
    return false;
  }
  Event& event = events[event_count];
  if (!dedive::make_event_path(event.path, name)) {
    return false;
  }
  // The stop signals wait until the event is counted, so that it is removed with the rest.
  sigset_t stopping;
  sigset_t old_mask;
  sigemptyset(&stopping);
  for (const int signal_number : stop_signals) {
    sigaddset(&stopping, signal_number);
  }
  sigprocmask(SIG_BLOCK, &stopping, &old_mask);
  const bool made =
      mkfifo(event.path, 0600) == 0 ||
      (errno == EEXIST && remove_if_stale(event.path) && mkfifo(event.path, 0600) == 0);
  if (made) {
    ++event_count;
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (!made) {
    return false;
  }
  // Both ends first, then the mode: a set-only FIFO could not be opened to read after.
  event.reader = open(event.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  event.writer = event.reader < 0 ? -1 : open(event.path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  return event.writer >= 0 && fchmod(event.reader, mode_for(rights)) == 0;
}

bool take_request(std::size_t index) {
  bool set = false;
  char pending[512];
  ssize_t got = 0;
  while ((got = read(events[index].reader, pending, sizeof pending)) > 0 ||
         (got < 0 && errno == EINTR)) {
    set = set || got > 0;
  }
  return set;
}

void remove_probe_events() {
  sigset_t stopping;
  sigemptyset(&stopping);
  for (const int signal_number : stop_signals) {
    sigaddset(&stopping, signal_number);
  }
  sigprocmask(SIG_BLOCK, &stopping, nullptr);
  for (sig_atomic_t i = 0; i < event_count; ++i) {
    unlink(events[i].path);
    close(events[i].reader);
    close(events[i].writer);
  }
  event_count = 0;
}

}  // namespace event_probe
