// Sends requests through the library's sender, and says what they gave:
//
//   send-tool REQUEST [INSTANCE]       REQUEST 9 or 8 (any other number is passed on);
//                                      says "sent", or "error: " and the error's text
//   send-tool --threads N REQUEST INSTANCE
//                                      N threads send 20 requests each, all at once; says
//                                      "sent K", the number set, or the first error
//   send-tool --until MS REQUEST INSTANCE
//                                      sends again and again until one is set, or MS
//                                      milliseconds have passed; says "sent" or the last error
//   send-tool --pulse MS REQUEST INSTANCE
//                                      sets the event and takes the set back at once, again
//                                      and again for MS milliseconds, as a process with the
//                                      right to set (and on POSIX to read) can: on Windows
//                                      PulseEvent for half the time, then SetEvent and
//                                      ResetEvent; on POSIX a byte written and read back;
//                                      says "pulsed N"
//   send-tool --wait-for-end|--stop MS SCOPE [INSTANCE]
//                                      waits up to MS milliseconds for the target's end
//                                      (--stop sends kill first), in SCOPE "session" or
//                                      "global"; says "ended after N ms" or "error: " and the
//                                      error's text, "after N ms"
//   send-tool --global REQUEST [INSTANCE]
//                                      sends in the global scope
//   send-tool --owner OWNER ...        any of the plain send, --wait-for-end and --stop,
//                                      through the calls that pin the target's owner
//   send-tool --pending-sigpipe none|process|thread REQUEST INSTANCE
//                                      (POSIX) sends once with SIGPIPE blocked, and pending
//                                      to the process or to this thread if asked; then lets it
//                                      in, and says what the send gave and "SIGPIPE handled N"

#include <dedive/sender.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* owner = nullptr;  // --owner

std::string outcome(dedive_error error, long system_error) {
  if (error == DEDIVE_OK) {
    return "sent";
  }
  std::string line = std::string("error: ") + dedive_error_text(error);
  if (error == DEDIVE_ERROR_SYSTEM) {
    line += " (system error " + std::to_string(system_error) + ")";
  }
  return line;
}

std::string send_from_threads(int threads, dedive_request request, const char* text) {
  constexpr int each = 20;
  std::atomic<int> sent{0};
  std::atomic<bool> go{false};
  std::atomic<int> failure{DEDIVE_OK};
  std::vector<std::thread> senders;
  senders.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    senders.emplace_back([&] {
      while (!go) {
      }
      for (int j = 0; j < each; ++j) {
        const dedive_error error = dedive_send(request, text, nullptr);
        if (error == DEDIVE_OK) {
          ++sent;
        } else {
          failure = error;
        }
      }
    });
  }
  go = true;
  for (std::thread& sender : senders) {
    sender.join();
  }
  if (failure != DEDIVE_OK) {
    return outcome(static_cast<dedive_error>(failure.load()), 0);
  }
  return "sent " + std::to_string(sent);
}

std::string send_until(long ms, dedive_request request, const char* text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  long system_error = 0;
  dedive_error error = DEDIVE_OK;
  do {
    error = dedive_send(request, text, &system_error);
  } while (error != DEDIVE_OK && std::chrono::steady_clock::now() < end);
  return outcome(error, system_error);
}

std::string pulse(long ms, dedive_request request, const std::string& text) {
  const std::string name =
      std::string(request == DEDIVE_REQUEST_KILL ? "VQ_KILL_EVENT_" : "VQ_INTERRUPT_EVENT_") + text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  long pulses = 0;
#ifdef _WIN32
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (event == nullptr) {
    return "error: cannot open " + name;
  }
  // Pulses for the first half, which a waiting target wakes to and can never take.
  const auto half = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms / 2);
  while (std::chrono::steady_clock::now() < end) {
    if (std::chrono::steady_clock::now() < half) {
      PulseEvent(event);
    } else {
      SetEvent(event);
      ResetEvent(event);
    }
    ++pulses;
  }
  CloseHandle(event);
#else
#if defined(__linux__)
  const std::string path = "/dev/shm/event." + name;
#else
  const std::string path = "/tmp/event." + name;
#endif
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    return "error: cannot open " + path;
  }
  char byte = 'x';
  while (std::chrono::steady_clock::now() < end) {
    if (write(fd, &byte, 1) == 1 && read(fd, &byte, 1) == 1) {
      ++pulses;
    }
  }
  close(fd);
#endif
  return "pulsed " + std::to_string(pulses);
}

#ifndef _WIN32
volatile sig_atomic_t sigpipes_handled = 0;

void count_sigpipe(int /*signal_number*/) { sigpipes_handled = sigpipes_handled + 1; }

std::string send_with_pending_sigpipe(const std::string& pending, dedive_request request,
                                      const char* text) {
  struct sigaction action {};
  action.sa_handler = count_sigpipe;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  if (pending == "process") {
    kill(getpid(), SIGPIPE);
  } else if (pending == "thread") {
    pthread_kill(pthread_self(), SIGPIPE);
  }
  long system_error = 0;
  const std::string said = outcome(dedive_send(request, text, &system_error), system_error);
  pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  return said + ", SIGPIPE handled " + std::to_string(sigpipes_handled);
}
#endif

std::string wait_for_end(bool stop, long timeout_ms, const std::string& scope_name,
                         const char* text) {
  const dedive_scope scope = scope_name == "global" ? DEDIVE_SCOPE_GLOBAL : DEDIVE_SCOPE_SESSION;
  const auto start = std::chrono::steady_clock::now();
  long system_error = 0;
  const dedive_error error =
      stop ? dedive_stop_owned(text, scope, owner, timeout_ms, &system_error)
           : dedive_wait_for_end_owned(text, scope, owner, timeout_ms, &system_error);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  const std::string after = "after " + std::to_string(ms) + " ms";
  return error == DEDIVE_OK ? "ended " + after : outcome(error, system_error) + ", " + after;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 3 && std::strcmp(argv[1], "--owner") == 0) {
    owner = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if ((argc == 4 || argc == 5) &&
      (std::strcmp(argv[1], "--wait-for-end") == 0 || std::strcmp(argv[1], "--stop") == 0)) {
    const std::string said =
        wait_for_end(std::strcmp(argv[1], "--stop") == 0, std::strtol(argv[2], nullptr, 10),
                     argv[3], argc == 5 ? argv[4] : nullptr);
    std::puts(said.c_str());
    return said.rfind("ended", 0) == 0 ? 0 : 2;
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--global") == 0) {
    long system_error = 0;
    const std::string said =
        outcome(dedive_send_in(static_cast<dedive_request>(std::strtol(argv[2], nullptr, 10)),
                               argc == 4 ? argv[3] : nullptr, DEDIVE_SCOPE_GLOBAL, &system_error),
                system_error);
    std::puts(said.c_str());
    return said == "sent" ? 0 : 2;
  }
  int next = 1;
  int threads = 0;
  long until_ms = -1;
  if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    threads = static_cast<int>(std::strtol(argv[2], nullptr, 10));
    next = 3;
  } else if (argc > 2 && std::strcmp(argv[1], "--until") == 0) {
    until_ms = std::strtol(argv[2], nullptr, 10);
    next = 3;
  }
  if (argc == 5 && std::strcmp(argv[1], "--pulse") == 0) {
    const std::string said =
        pulse(std::strtol(argv[2], nullptr, 10),
              static_cast<dedive_request>(std::strtol(argv[3], nullptr, 10)), argv[4]);
    std::puts(said.c_str());
    return said.rfind("pulsed", 0) == 0 ? 0 : 2;
  }
#ifndef _WIN32
  if (argc == 5 && std::strcmp(argv[1], "--pending-sigpipe") == 0) {
    const std::string said = send_with_pending_sigpipe(
        argv[2], static_cast<dedive_request>(std::strtol(argv[3], nullptr, 10)), argv[4]);
    std::puts(said.c_str());
    return 0;
  }
#endif
  if (argc < next + 1 || argc > next + 2) {
    std::fputs("usage: send-tool [--threads N | --until MS] REQUEST [INSTANCE]\n", stderr);
    return 1;
  }
  const auto request = static_cast<dedive_request>(std::strtol(argv[next], nullptr, 10));
  const char* text = argc == next + 2 ? argv[next + 1] : nullptr;
  long system_error = 0;
  const std::string said =
      threads > 0 ? send_from_threads(threads, request, text)
      : until_ms >= 0
          ? send_until(until_ms, request, text)
          : outcome(dedive_send_owned(request, text, DEDIVE_SCOPE_SESSION, owner, &system_error),
                    system_error);
  std::puts(said.c_str());
  return said.rfind("sent", 0) == 0 ? 0 : 2;
}
