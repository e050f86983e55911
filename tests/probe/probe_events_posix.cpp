/*
 * Backs each event with a named POSIX semaphore whose count holds the sets not yet taken. Creation
 * appends to one shared list, so creation order gives the index for taking. Removal empties it,
 * and indexes restart at 0.
 */
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "probe_events.h"

namespace event_probe {

namespace {

struct Event {
  std::string semaphore_name;
  sem_t* semaphore;
};

std::vector<Event> events;

mode_t mode_for(Rights rights) {
  switch (rights) {
    case Rights::owner:
      return 0600;
    case Rights::set_only:
      return 0200;
    case Rights::read_only:
      break;
  }
  return 0400;
}

}  // namespace

bool create_probe_event(const char* name, Rights rights) {
  const std::string semaphore_name = std::string("/") + name;
  // The process umask would clear bits of the requested mode, so it is zero just for the open.
  const mode_t old_mask = umask(0);
  sem_t* semaphore = sem_open(semaphore_name.c_str(), O_CREAT | O_EXCL, mode_for(rights), 0);
  umask(old_mask);
  if (semaphore == SEM_FAILED) {
    return false;
  }
  events.push_back({semaphore_name, semaphore});
  return true;
}

int take_pending_sets(std::size_t index) {
  int sets = 0;
  // Does not block: after three posts this counts 3 and leaves the semaphore at 0.
  while (sem_trywait(events[index].semaphore) == 0) {
    ++sets;
  }
  return sets;
}

void remove_probe_events() {
  for (const Event& event : events) {
    // Frees the name at once, even while another process has the semaphore open.
    sem_unlink(event.semaphore_name.c_str());
    sem_close(event.semaphore);
  }
  events.clear();
}

}  // namespace event_probe
