// The command's sender on POSIX: the command ignores SIGPIPE before anything else, so the
// byte is written plainly.

#include <unistd.h>

#include <cerrno>

#include "command_sender.h"
#include "send_posix.h"

namespace dedive {

dedive_error set_event_from_command(const char* event_name) {
  return set_fifo_event(event_name, nullptr,
                        [](int fd) {
                          const char byte = 'x';
                          return write(fd, &byte, 1) < 0 ? errno : 0;
                        })
      .error;
}

}  // namespace dedive
