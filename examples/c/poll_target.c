/* A target in C on POSIX that waits in its own poll loop: for dedive's requests beside
 * its standard input, which it echoes line by line. SIGINT (Ctrl-C) and SIGTERM end it as
 * a kill request does: it leaves its loop and closes its target, which removes the events.
 *
 *   poll-target INSTANCE */

#define _POSIX_C_SOURCE 200809L

#include <dedive/target.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* The stop signals reach the loop through this pipe, which poll watches beside the
 * events: a signal between two polls is not lost, as a flag checked before poll would be. */
static int stop_pipe[2] = {-1, -1};

static void request_stop(int signal_number) {
  const int saved = errno;
  const unsigned char byte = (unsigned char)signal_number;
  (void)!write(stop_pipe[1], &byte, 1);
  errno = saved;
}

static int catch_stop_signals(void) {
  if (pipe(stop_pipe) != 0) {
    return -1;
  }
  for (int i = 0; i < 2; ++i) {
    if (fcntl(stop_pipe[i], F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(stop_pipe[i], F_SETFL, O_NONBLOCK) != 0) {
      return -1;
    }
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, NULL) != 0 || sigaction(SIGTERM, &action, NULL) != 0) {
    return -1;
  }
  return 0;
}

int main(int argc, char* argv[]) {
  if (catch_stop_signals() != 0) {
    perror("poll-target");
    return 2;
  }
  dedive_target* target = NULL;
  dedive_error error = dedive_target_create(argc > 1 ? argv[1] : NULL, NULL, &target, NULL);
  if (error != DEDIVE_OK) {
    fprintf(stderr, "poll-target: %s\n", dedive_error_text(error));
    return 2;
  }
  printf("ready: %s\n", dedive_target_event_name(target, DEDIVE_REQUEST_KILL));
  fflush(stdout);

  struct pollfd fds[4] = {
      {dedive_target_waitable(target, DEDIVE_REQUEST_KILL), POLLIN, 0},
      {dedive_target_waitable(target, DEDIVE_REQUEST_INTERRUPT), POLLIN, 0},
      {stop_pipe[0], POLLIN, 0},
      {STDIN_FILENO, POLLIN, 0},
  };
  /* What standard input gave so far that is not yet a whole line. */
  char line[256];
  size_t length = 0;
  int status = 1;
  for (;;) {
    if (poll(fds, 4, -1) < 0) {
      continue; /* EINTR: the stop pipe tells whether it was a stop signal */
    }
    if (fds[2].revents != 0) {
      puts("stopped");
      break;
    }
    if (fds[3].revents != 0) {
      /* read, not stdio: a line that stdio had buffered would wait for the next poll. */
      const ssize_t got = read(STDIN_FILENO, line + length, sizeof line - 1 - length);
      if (got <= 0) {
        fds[3].fd = -1; /* end of input: poll skips it from now on */
      } else {
        length += (size_t)got;
        char* end;
        while ((end = memchr(line, '\n', length)) != NULL) {
          *end = '\0';
          printf("stdin: %s\n", line);
          length -= (size_t)(end + 1 - line);
          memmove(line, end + 1, length);
        }
        if (length == sizeof line - 1) {
          length = 0; /* a line too long to echo */
        }
        fflush(stdout);
      }
    }
    /* A ready event descriptor means a request is pending: take it, kill first. */
    dedive_request request = DEDIVE_REQUEST_NONE;
    error = dedive_target_take(target, &request);
    if (error != DEDIVE_OK) {
      fprintf(stderr, "poll-target: %s\n", dedive_error_text(error));
      break;
    }
    if (request == DEDIVE_REQUEST_INTERRUPT) {
      puts("interrupt");
      fflush(stdout);
    } else if (request == DEDIVE_REQUEST_KILL) {
      puts("kill");
      status = 0;
      break;
    }
  }
  dedive_target_close(target);
  return status;
}
