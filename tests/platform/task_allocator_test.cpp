/*
 * Checks what the task allocator reports to an observer, that a refusal surfaces as an exception,
 * and that nested observers take turns, using recorders whose lifetimes decide who is listening.
 */
#include "platform/task_allocator.h"
#include "platform/platform_error.h"
#include "task_allocator_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using platform_tests::TaskAllocatorRecorder;

TEST(TaskAllocator, HandsOutWritableBlocksAndTellsTheObserver) {
    TaskAllocatorRecorder recorder;
    void* block = platform::taskAlloc(64);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 64);
    platform::taskFree(block);
    // Freeing null must leave no event: the expected list holds one allocation and one release.
    platform::taskFree(nullptr);
    EXPECT_EQ(recorder.events, (std::vector{TaskAllocatorRecorder::allocation(block, 64),
                                            TaskAllocatorRecorder::release(block)}));
}

TEST(TaskAllocator, RefusedAllocationThrows) {
    TaskAllocatorRecorder recorder;
    recorder.refuseAllocations = true;
    EXPECT_THROW((void)platform::taskAlloc(16), platform::PlatformError);
    EXPECT_TRUE(recorder.events.empty());
}

TEST(TaskAllocator, NestedObserverGivesWayToTheOuterOne) {
    void* block = nullptr;
    TaskAllocatorRecorder outer;
    {
        TaskAllocatorRecorder inner;
        block = platform::taskAlloc(8);
        EXPECT_EQ(inner.events.size(), 1u);
    }
    // By now inner is gone, so outer sees this release without having seen the allocation.
    platform::taskFree(block);
    EXPECT_EQ(outer.events, std::vector{TaskAllocatorRecorder::release(block)});
}

}  // namespace
