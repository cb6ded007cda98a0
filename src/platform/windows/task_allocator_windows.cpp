/*
 * Forwards allocation and release to the COM task allocator, which must be paired.
 */
#include "platform/task_allocator.h"

#include <objbase.h>

namespace platform::detail {

void* osTaskAlloc(std::size_t size) {
    return CoTaskMemAlloc(size);
}

void osTaskFree(void* block) {
    CoTaskMemFree(block);
}

}  // namespace platform::detail
