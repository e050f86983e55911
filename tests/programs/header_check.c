/* The library's headers compile as C99 on their own, with every warning. */

#include <dedive/sender.h>
#include <dedive/target.h>

int header_check_request_size(void) { return (int)sizeof(dedive_request); }
