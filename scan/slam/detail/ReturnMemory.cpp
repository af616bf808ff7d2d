/*
 * Releases the heap's free memory to the system through glibc's malloc_trim.
 */
#include "scan/slam/detail/ReturnMemory.h"

#include <malloc.h>

namespace QN::detail {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace QN::detail
