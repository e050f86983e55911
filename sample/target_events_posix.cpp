#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "event_path.h"
#include "target_events.h"

// The event named N is a FIFO (see event_path.h) that this process holds open for
// reading, and for writing too, so that it never reads end-of-file when a sender
// closes. A set event has bytes pending; one wait drains them all, as one request.

namespace dedive_target {

namespace {

struct Event {
  dedive::EventPath path{};
  int reader = -1;
  int writer = -1;
  bool created = false;
};

Event kill_event;
Event interrupt_event;

// Ctrl-C and the like end the process through wait_for_request, so that the FIFOs are
// removed rather than left behind. They stay blocked except while waiting.
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t stop_requested = 0;
sigset_t waiting_mask;

void request_stop(int /*signal_number*/) { stop_requested = 1; }

void handle_stop_signals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number : stop_signals) {
    sigaddset(&blocked, signal_number);
  }
  sigprocmask(SIG_BLOCK, &blocked, &waiting_mask);
  for (const int signal_number : stop_signals) {
    sigdelset(&waiting_mask, signal_number);
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
  // A reader of standard output that went away is no reason to end.
  signal(SIGPIPE, SIG_IGN);
}

bool create(Event& event, const char* name) {
  if (!dedive::make_event_path(event.path, name) || mkfifo(event.path, 0600) != 0) {
    return false;  // EEXIST: the name is taken
  }
  event.created = true;
  event.reader = open(event.path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (event.reader < 0) {
    return false;
  }
  event.writer = open(event.path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // The umask may have taken bits from mkfifo's mode: only this user may set the event.
  struct stat opened {};
  return event.writer >= 0 && fstat(event.reader, &opened) == 0 && S_ISFIFO(opened.st_mode) &&
         opened.st_uid == geteuid() && fchmod(event.reader, 0600) == 0;
}

// Takes every pending byte; true if there were any.
bool drain(const Event& event) {
  bool set = false;
  char pending[512];
  for (;;) {
    const ssize_t got = read(event.reader, pending, sizeof pending);
    if (got > 0) {
      set = true;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return set;
    }
  }
}

void remove(Event& event) {
  if (event.created) {
    // Only while the name is still this process's FIFO.
    struct stat named {};
    struct stat opened {};
    if (event.reader < 0 || (lstat(event.path, &named) == 0 && fstat(event.reader, &opened) == 0 &&
                             named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)) {
      unlink(event.path);
    }
    event.created = false;
  }
  for (int* fd : {&event.reader, &event.writer}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
}

}  // namespace

bool create_target_events(const char* kill_event_name, const char* interrupt_event_name) {
  handle_stop_signals();
  if (!create(kill_event, kill_event_name) || !create(interrupt_event, interrupt_event_name)) {
    remove_target_events();
    return false;
  }
  return true;
}

Request wait_for_request() {
  for (;;) {
    // Kill first, when both are set.
    if (drain(kill_event)) {
      return Request::kill;
    }
    if (drain(interrupt_event)) {
      return Request::interrupt;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(kill_event.reader, &readable);
    FD_SET(interrupt_event.reader, &readable);
    const int highest =
        kill_event.reader > interrupt_event.reader ? kill_event.reader : interrupt_event.reader;
    // The stop signals are let in only here, so that none is missed between waits.
    if (pselect(highest + 1, &readable, nullptr, nullptr, nullptr, &waiting_mask) < 0 &&
        (errno != EINTR || stop_requested != 0)) {
      return Request::ended;
    }
  }
}

void remove_target_events() {
  remove(kill_event);
  remove(interrupt_event);
}

}  // namespace dedive_target
