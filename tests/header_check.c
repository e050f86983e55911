/* The target library's header compiles as C99 on its own, with every warning. */

#include <dedive/target.h>

int header_check_request_size(void) { return (int)sizeof(dedive_request); }
