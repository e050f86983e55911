#include <fcntl.h>
#include <semaphore.h>
#include <setjmp.h>
#include <signal.h>

#include <cstring>

#include "event_names.h"
#include "named_event.h"

// The event named N is the named semaphore "/N", created by the target process.
// Its value is the event's state: 1 set, 0 not set.

namespace dedive {

namespace {

// "/", the event name and the terminating zero.
constexpr std::size_t semaphore_name_size = 1 + event_name_size;

// Any user may put a file under a semaphore's name that is too short to hold one; the
// first touch of it raises SIGBUS, which is caught to report the event as not opened.
sigjmp_buf not_a_semaphore;

extern "C" void on_bus_error(int /*signal_number*/) { siglongjmp(not_a_semaphore, 1); }

EventOutcome set_semaphore(const char* semaphore_name) {
  // Without O_CREAT this only opens; it opens for writing, so a semaphore the caller
  // may not modify fails here, as an event without the right to set it does.
  sem_t* event = sem_open(semaphore_name, 0);
  if (event == SEM_FAILED) {
    return EventOutcome::not_opened;
  }
  // Setting is binary: take a pending set first, so that sets before the target wakes
  // count as one. (sem_getvalue would do, but it is a stub on some systems.) It never
  // blocks, and failing only means that the event was not set.
  sem_trywait(event);
  // Left open: the process ends at once, and after a fault it could not be closed.
  return sem_post(event) == 0 ? EventOutcome::set : EventOutcome::not_set;
}

}  // namespace

EventOutcome signal_named_event(const char* event_name) {
  // A "/" would make the name a path; never leave the semaphore namespace.
  std::size_t length = 0;
  for (; event_name[length] != '\0'; ++length) {
    if (event_name[length] == '/' || length + 1 >= event_name_size) {
      return EventOutcome::not_opened;
    }
  }
  char semaphore_name[semaphore_name_size];
  semaphore_name[0] = '/';
  std::memcpy(semaphore_name + 1, event_name, length + 1);

  struct sigaction guard {};
  struct sigaction previous {};
  guard.sa_handler = on_bus_error;
  sigemptyset(&guard.sa_mask);
  sigaction(SIGBUS, &guard, &previous);
  if (sigsetjmp(not_a_semaphore, 1) != 0) {
    sigaction(SIGBUS, &previous, nullptr);
    return EventOutcome::not_opened;
  }
  const EventOutcome outcome = set_semaphore(semaphore_name);
  sigaction(SIGBUS, &previous, nullptr);
  return outcome;
}

}  // namespace dedive
