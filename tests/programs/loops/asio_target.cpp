// A target whose event loop is asio's: an async wait on each waitable, asio's
// posix::stream_descriptor on POSIX and windows::object_handle on Windows. A ready waitable
// means that a request is pending; dedive_target_take says which, kill first. Both asio
// types close what they hold when destroyed, so each is given a copy of the waitable.
//
//   asio-target INSTANCE   says "ready", runs its loop once it has read a line, says each
//                          request, and ends on a kill

#include <dedive/target.h>

#include <asio.hpp>
#include <cstdio>
#include <exception>

#ifdef _WIN32
#include <windows.h>
using Waitable = asio::windows::object_handle;

Waitable::native_handle_type copy_of(dedive_waitable waitable) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), waitable, GetCurrentProcess(), &copy, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  return copy;
}

template <class Handler>
void wait_ready(Waitable& waitable, Handler handler) {
  waitable.async_wait(handler);
}
#else
#include <unistd.h>
using Waitable = asio::posix::stream_descriptor;

Waitable::native_handle_type copy_of(dedive_waitable waitable) { return dup(waitable); }

template <class Handler>
void wait_ready(Waitable& waitable, Handler handler) {
  waitable.async_wait(asio::posix::descriptor_base::wait_read, handler);
}
#endif

namespace {

dedive_target* target = nullptr;
// Set on a kill: a wait of the other waitable that completed meanwhile is not acted on,
// since stop does not cancel a completion the loop already holds.
bool ended = false;

void arm(asio::io_context& loop, Waitable& waitable) {
  wait_ready(waitable, [&loop, &waitable](const asio::error_code& error) {
    dedive_request request = DEDIVE_REQUEST_NONE;
    if (ended) {
      return;
    }
    if (error || dedive_target_take(target, &request) != DEDIVE_OK) {
      loop.stop();
      return;
    }
    if (request == DEDIVE_REQUEST_KILL) {
      std::puts("kill");
      std::fflush(stdout);
      ended = true;
      loop.stop();
      return;
    }
    if (request == DEDIVE_REQUEST_INTERRUPT) {
      std::puts("interrupt");
      std::fflush(stdout);
    }
    arm(loop, waitable);
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  if (dedive_target_create(argc > 1 ? argv[1] : nullptr, nullptr, &target, nullptr) != DEDIVE_OK) {
    return 2;
  }
  std::puts("ready");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    dedive_target_close(target);
    return 1;
  }
  int status = 0;
  try {
    asio::io_context loop;
    Waitable kill(loop, copy_of(dedive_target_waitable(target, DEDIVE_REQUEST_KILL)));
    Waitable interrupt(loop, copy_of(dedive_target_waitable(target, DEDIVE_REQUEST_INTERRUPT)));
    arm(loop, kill);
    arm(loop, interrupt);
    loop.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "asio-target: %s\n", error.what());
    status = 2;
  }
  dedive_target_close(target);
  return status;
}
