/* A target whose event loop is libuv's: a uv_poll_t on each waitable. A ready waitable
 * means that a request is pending; dedive_target_take says which, kill first.
 *
 *   uv-target INSTANCE   says "ready", runs its loop once it has read a line, says each
 *                        request, and ends on a kill */

#include <dedive/target.h>
#include <stdio.h>
#include <uv.h>

static dedive_target* target = NULL;
static uv_poll_t polls[2];

static void on_ready(uv_poll_t* poll, int status, int events) {
  (void)events;
  dedive_request request = DEDIVE_REQUEST_NONE;
  if (status < 0 || dedive_target_take(target, &request) != DEDIVE_OK) {
    uv_stop(poll->loop);
    return;
  }
  if (request == DEDIVE_REQUEST_INTERRUPT) {
    puts("interrupt");
  } else if (request == DEDIVE_REQUEST_KILL) {
    puts("kill");
    uv_poll_stop(&polls[0]);
    uv_poll_stop(&polls[1]);
  }
  fflush(stdout);
}

int main(int argc, char* argv[]) {
  if (dedive_target_create(argc > 1 ? argv[1] : NULL, NULL, &target, NULL) != DEDIVE_OK) {
    return 2;
  }
  puts("ready");
  fflush(stdout);
  char line[16];
  if (fgets(line, sizeof line, stdin) == NULL) {
    dedive_target_close(target);
    return 1;
  }
  uv_loop_t* loop = uv_default_loop();
  const dedive_request requests[2] = {DEDIVE_REQUEST_KILL, DEDIVE_REQUEST_INTERRUPT};
  for (int i = 0; i < 2; ++i) {
    if (uv_poll_init(loop, &polls[i], dedive_target_waitable(target, requests[i])) != 0 ||
        uv_poll_start(&polls[i], UV_READABLE, on_ready) != 0) {
      return 2;
    }
  }
  uv_run(loop, UV_RUN_DEFAULT);
  for (int i = 0; i < 2; ++i) {
    uv_close((uv_handle_t*)&polls[i], NULL);
  }
  uv_run(loop, UV_RUN_DEFAULT);
  dedive_target_close(target);
  return 0;
}
