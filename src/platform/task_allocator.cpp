/*
 * Puts an optional process-wide observer in front of the system's allocator and turns a null block
 * into PlatformError. An observer's refusal takes the same path as exhausted memory.
 */
#include "platform/task_allocator.h"

#include "platform/platform_error.h"

#include <atomic>
#include <string>

namespace platform {
namespace {

std::atomic<TaskAllocatorObserver*> currentObserver{nullptr};

}  // namespace

void* taskAlloc(std::size_t size) {
    // Read once, so that the observer asked is also the one told, even if another thread swaps it
    // in between.
    TaskAllocatorObserver* observer = currentObserver.load();
    void* block = nullptr;
    if (observer == nullptr || observer->allowAllocation(size)) {
        block = detail::osTaskAlloc(size);
    }
    if (block == nullptr) {
        throw PlatformError("Cannot allocate " + std::to_string(size) + " bytes from the task allocator");
    }
    if (observer != nullptr) {
        observer->allocated(block, size);
    }
    return block;
}

void taskFree(void* block) {
    if (block == nullptr) {
        return;
    }
    // Told before the free: afterwards another thread could be handed the same address and report
    // it as allocated first.
    if (TaskAllocatorObserver* observer = currentObserver.load()) {
        observer->released(block);
    }
    detail::osTaskFree(block);
}

TaskAllocatorObserver* setTaskAllocatorObserver(TaskAllocatorObserver* observer) {
    return currentObserver.exchange(observer);
}

}  // namespace platform
