#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "target_events.h"

// The event named N is the named semaphore "/N"; a set event has the value 1.
// POSIX cannot wait on two semaphores at once, so a thread waits on each and hands
// what it sees to wait_for_request.

namespace dedive_target {

namespace {

struct Event {
  std::string semaphore_name;
  sem_t* semaphore = SEM_FAILED;
};

Event kill_event;
Event interrupt_event;

// What the waiting threads have seen and wait_for_request has not yet given out.
struct Requests {
  std::mutex mutex;
  std::condition_variable added;
  std::deque<Request> pending;
};

// Never destroyed: a waiting thread may still report while the process ends.
Requests& requests() {
  static Requests* const shared = new Requests;
  return *shared;
}

void report(Request request) {
  Requests& shared = requests();
  {
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.pending.push_back(request);
  }
  shared.added.notify_one();
}

bool create(Event& event, const char* name) {
  event.semaphore_name = std::string("/") + name;
  // Owner only: another user may not set this process's events.
  event.semaphore = sem_open(event.semaphore_name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  return event.semaphore != SEM_FAILED;
}

void wait_on(sem_t* semaphore, Request request) {
  for (;;) {
    while (sem_wait(semaphore) != 0) {
      if (errno != EINTR) {
        return;
      }
    }
    // Senders racing each other can leave more than one set; they mean one request.
    while (sem_trywait(semaphore) == 0) {
    }
    report(request);
  }
}

void wait_for_stop(sigset_t stop_signals) {
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  report(Request::ended);
}

}  // namespace

bool create_target_events(const char* kill_event_name, const char* interrupt_event_name) {
  if (!create(kill_event, kill_event_name) || !create(interrupt_event, interrupt_event_name)) {
    remove_target_events();
    return false;
  }
  // Ctrl-C and the like end the process through wait_for_request, so that the
  // semaphores are removed rather than left behind to block the names.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread(wait_for_stop, stop_signals).detach();
  std::thread(wait_on, kill_event.semaphore, Request::kill).detach();
  std::thread(wait_on, interrupt_event.semaphore, Request::interrupt).detach();
  return true;
}

Request wait_for_request() {
  Requests& shared = requests();
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.added.wait(lock, [&shared] { return !shared.pending.empty(); });
  const Request request = shared.pending.front();
  shared.pending.pop_front();
  return request;
}

void remove_target_events() {
  for (Event* event : {&kill_event, &interrupt_event}) {
    if (event->semaphore != SEM_FAILED) {
      sem_unlink(event->semaphore_name.c_str());
      event->semaphore = SEM_FAILED;
    }
  }
}

}  // namespace dedive_target
