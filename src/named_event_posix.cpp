#include <fcntl.h>
#include <semaphore.h>

#include <cstring>

#include "event_names.h"
#include "named_event.h"

// The event named N is the named semaphore "/N", created by the target process.
// Its value is the event's state: 1 set, 0 not set.

namespace dedive {

namespace {

// "/", the event name and the terminating zero.
constexpr std::size_t semaphore_name_size = 1 + event_name_size;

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
  const bool set = sem_post(event) == 0;
  sem_close(event);
  return set ? EventOutcome::set : EventOutcome::not_set;
}

}  // namespace dedive
