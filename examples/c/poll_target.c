/* A target in C on POSIX that waits in its own poll loop: for dedive's requests beside
 * its standard input, which it echoes line by line.
 *
 *   poll-target INSTANCE */

#define _POSIX_C_SOURCE 200809L

#include <dedive/target.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
  dedive_target* target = NULL;
  dedive_error error = dedive_target_create(argc > 1 ? argv[1] : NULL, NULL, &target, NULL);
  if (error != DEDIVE_OK) {
    fprintf(stderr, "poll-target: %s\n", dedive_error_text(error));
    return 2;
  }
  printf("ready: %s\n", dedive_target_event_name(target, DEDIVE_REQUEST_KILL));
  fflush(stdout);

  struct pollfd fds[3] = {
      {dedive_target_waitable(target, DEDIVE_REQUEST_KILL), POLLIN, 0},
      {dedive_target_waitable(target, DEDIVE_REQUEST_INTERRUPT), POLLIN, 0},
      {STDIN_FILENO, POLLIN, 0},
  };
  int status = 1;
  for (;;) {
    if (poll(fds, 3, -1) < 0) {
      continue; /* EINTR */
    }
    if (fds[2].revents != 0) {
      char line[256];
      if (fgets(line, sizeof line, stdin) == NULL) {
        fds[2].fd = -1; /* end of input: poll skips it from now on */
      } else {
        line[strcspn(line, "\n")] = '\0';
        printf("stdin: %s\n", line);
        fflush(stdout);
      }
    }
    /* A ready event descriptor: take what it holds, kill first. */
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
