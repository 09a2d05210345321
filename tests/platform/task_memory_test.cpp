// Task memory: blocks are counted, and a chosen allocation can be made to
// fail so that callers' out-of-memory paths can be tested.
#include "platform/task_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Checks the count of live blocks and the planned allocation failure. Both are state shared by the
// calls, so tests that count compare with a value read at their start instead of with zero.
TEST(TaskMemory, BlocksAreCountedUntilFreed) {
    long before = KxTaskMemoryLiveBlocks();
    void* a = CoTaskMemAlloc(16);
    // A request for zero bytes still yields a block of its own, which is counted and has to be
    // freed.
    void* b = CoTaskMemAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), before + 2);
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), before);
}

TEST(TaskMemory, TheChosenAllocationFailsOnce) {
    // Counting starts at this call: the first allocation passes, the second fails and the third
    // passes again.
    KxTaskMemoryFailNth(2);
    void* first = CoTaskMemAlloc(8);
    void* second = CoTaskMemAlloc(8);
    void* third = CoTaskMemAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    CoTaskMemFree(first);
    CoTaskMemFree(third);
    KxTaskMemoryFailNth(0);
}

TEST(TaskMemory, ReallocKeepsTheBytes) {
    long before = KxTaskMemoryLiveBlocks();
    auto* block = static_cast<char*>(CoTaskMemRealloc(nullptr, 4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcd", 4);
    KxTaskMemoryFailNth(1);
    // The result is not stored in block here, because the null would overwrite the only pointer to
    // memory that is still owned.
    EXPECT_EQ(CoTaskMemRealloc(block, 1 << 20), nullptr) << "a failed growth keeps the old block";
    block = static_cast<char*>(CoTaskMemRealloc(block, 1 << 20));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    // Null means the block was freed here, not that the call failed; the count below tells the two
    // apart.
    EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // frees
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), before);
}

}  // namespace
