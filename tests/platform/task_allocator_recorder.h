/*
 * Turns the task allocator's callbacks into a list of events that a test can compare as a whole.
 * The scope member registers the recorder on construction, and the static builders make expected
 * events of the same shape.
 */
#pragma once

#include "platform/task_allocator.h"

#include <cstddef>
#include <ostream>
#include <vector>

namespace platform_tests {

/// Records every block the task allocator hands out and takes back, in order, while it lives.
class TaskAllocatorRecorder : public platform::TaskAllocatorObserver {
public:
    enum class Kind { Allocated, Released };
    struct Event {
        Kind kind;
        const void* block;
        std::size_t size;
        friend bool operator==(const Event&, const Event&) = default;
        friend void PrintTo(const Event& event, std::ostream* out) {
            *out << (event.kind == Kind::Allocated ? "allocated(" : "released(") << event.block;
            if (event.kind == Kind::Allocated) {
                *out << ", " << event.size;
            }
            *out << ")";
        }
    };

    TaskAllocatorRecorder() : m_scope(*this) {}

    /// When true, allocations fail as if memory were exhausted.
    bool refuseAllocations = false;
    std::vector<Event> events;

    bool allowAllocation(std::size_t /*size*/) override { return !refuseAllocations; }
    void allocated(void* block, std::size_t size) override {
        events.push_back({Kind::Allocated, block, size});
    }
    // A release callback carries no size, so 0 is stored, as in release(), to keep the comparison
    // exact.
    void released(void* block) override { events.push_back({Kind::Released, block, 0}); }

    [[nodiscard]] static Event allocation(const void* block, std::size_t size) {
        return {Kind::Allocated, block, size};
    }
    [[nodiscard]] static Event release(const void* block) { return {Kind::Released, block, 0}; }

private:
    // Declared last, so the flag and the list exist before callbacks can arrive and outlive the
    // registration on destruction.
    platform::ScopedTaskAllocatorObserver m_scope;
};

}  // namespace platform_tests
