/* Becomes a target of its first argument, sends itself a kill request, takes it, and ends. */

#include <dedive/sender.h>
#include <dedive/target.h>
#include <stdio.h>

int main(int argc, char* argv[]) {
  const char* instance_text = argc > 1 ? argv[1] : NULL;
  dedive_target* target = NULL;
  dedive_request request = DEDIVE_REQUEST_NONE;
  dedive_error error = dedive_target_create(instance_text, NULL, &target, NULL);
  if (error == DEDIVE_OK) {
    printf("consumer: %s\n", dedive_target_event_name(target, DEDIVE_REQUEST_KILL));
    error = dedive_send(DEDIVE_REQUEST_KILL, instance_text, NULL);
  }
  if (error == DEDIVE_OK) {
    error = dedive_target_take(target, &request);
  }
  dedive_target_close(target);
  if (error != DEDIVE_OK) {
    fprintf(stderr, "consumer: %s\n", dedive_error_text(error));
    return 2;
  }
  return request == DEDIVE_REQUEST_KILL ? 0 : 3;
}
