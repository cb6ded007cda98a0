/*
 * Backs the task allocator with malloc and free; a failed malloc comes back as null.
 */
#include "platform/task_allocator.h"

#include <cstdlib>

namespace platform::detail {

void* osTaskAlloc(std::size_t size) {
    return std::malloc(size);
}

void osTaskFree(void* block) {
    std::free(block);
}

}  // namespace platform::detail
