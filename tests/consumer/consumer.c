/* Becomes a target of its first argument, takes one request if one is pending, and ends. */

#include <dedive/target.h>
#include <stdio.h>

int main(int argc, char* argv[]) {
  dedive_target* target = NULL;
  dedive_request request = DEDIVE_REQUEST_NONE;
  dedive_error error = dedive_target_create(argc > 1 ? argv[1] : NULL, NULL, &target, NULL);
  if (error == DEDIVE_OK) {
    printf("consumer: %s\n", dedive_target_event_name(target, DEDIVE_REQUEST_KILL));
    error = dedive_target_take(target, &request);
  }
  dedive_target_close(target);
  if (error != DEDIVE_OK) {
    fprintf(stderr, "consumer: %s\n", dedive_error_text(error));
    return 2;
  }
  return request == DEDIVE_REQUEST_NONE ? 0 : 3;
}
