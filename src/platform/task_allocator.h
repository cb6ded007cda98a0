#pragma once

#include <cstddef>

namespace platform {

/// Memory that crosses the core library boundary comes from the allocator the library itself
/// uses: the COM task allocator on Windows, the C heap elsewhere.
/// Throws PlatformError when the block cannot be allocated.
[[nodiscard]] void* taskAlloc(std::size_t size);

/// Releases a block from taskAlloc, or one the core library allocated for us. Null is ignored.
void taskFree(void* block);

/// Watches the task allocator, so tests can check which blocks were taken and given back.
class TaskAllocatorObserver {
public:
    virtual ~TaskAllocatorObserver() = default;
    /// Asked before each allocation; returning false makes it fail as if memory were exhausted.
    virtual bool allowAllocation(std::size_t /*size*/) { return true; }
    virtual void allocated(void* /*block*/, std::size_t /*size*/) {}
    virtual void released(void* /*block*/) {}
};

/// Installs the observer for the whole process (null removes it); returns the previous one.
TaskAllocatorObserver* setTaskAllocatorObserver(TaskAllocatorObserver* observer);

/// Installs an observer for the lifetime of this object.
class ScopedTaskAllocatorObserver {
public:
    explicit ScopedTaskAllocatorObserver(TaskAllocatorObserver& observer)
        : m_previous(setTaskAllocatorObserver(&observer)) {}
    ~ScopedTaskAllocatorObserver() { setTaskAllocatorObserver(m_previous); }
    ScopedTaskAllocatorObserver(const ScopedTaskAllocatorObserver&) = delete;
    ScopedTaskAllocatorObserver& operator=(const ScopedTaskAllocatorObserver&) = delete;

private:
    TaskAllocatorObserver* m_previous;
};

namespace detail {
// Defined once per operating system.
void* osTaskAlloc(std::size_t size);
void osTaskFree(void* block);
}  // namespace detail

}  // namespace platform
