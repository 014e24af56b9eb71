/*
 * Asks glibc's malloc_trim to release free heap memory, keeping minimal padding.
 */
#include "platform/FreeMemory.h"

#include <malloc.h>

void returnFreeMemory() {
    malloc_trim(0);
}
