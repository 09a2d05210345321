/*
 * Pins down when BlockVector allocates, reuses or replaces its block, and when its elements are
 * built and destroyed. The tests perform an operation and then compare size, capacity and block
 * address, which tells reuse from replacement. Tracked adds a static count of live instances that
 * the BlockVectorTest fixture zeroes before each test and checks after it, so a leak fails even a
 * test that does not look for one. The death tests have their own fixture and match the text of
 * the violated condition.
 */
#include "common/block_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "common/sample_buffer.h"

namespace {

using kx::BlockVector;

// An element that counts its live instances and remembers its value, so that
// tests can see constructions, copies and destructions.
struct Tracked {
    static inline int live = 0;
    int value = 0;
    Tracked() { ++live; }
    explicit Tracked(int v) : value(v) { ++live; }
    // Declaring a copy constructor suppresses the implicit move, so moving a Tracked also copies
    // it and is counted. Assignment leaves the count alone because no object begins or ends there.
    Tracked(const Tracked& other) : value(other.value) { ++live; }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --live; }
};

class BlockVectorTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::live = 0; }
    void TearDown() override { EXPECT_EQ(Tracked::live, 0) << "an element was leaked or destroyed twice"; }
};

// Grows by PushBack, so the capacity is a multiple of 16: Iota(3) has 16 and Iota(20) has 32.
// Tests below rely on that slack to tell a grown block from an exact one.
BlockVector<int> Iota(int n) {
    BlockVector<int> v;
    for (int i = 0; i < n; ++i) {
        v.PushBack(i);
    }
    return v;
}

void ExpectIota(const BlockVector<int>& v, int n) {
    // Stops this helper before At runs past the end of a short vector. It returns only from the
    // helper; the calling test goes on.
    ASSERT_EQ(v.Size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(v.At(i), i) << "element " << i;
    }
}

TEST_F(BlockVectorTest, EmptyVectorOwnsNoBlock) {
    const BlockVector<int> v;
    EXPECT_EQ(v.Size(), 0u);
    EXPECT_EQ(v.Capacity(), 0u);
    EXPECT_EQ(v.Data(), nullptr);
    // With both ends null, a range loop over an empty vector runs zero times.
    EXPECT_EQ(v.End(), nullptr);
}

TEST_F(BlockVectorTest, PushBackGrowsBySixteen) {
    BlockVector<Tracked> v;
    v.PushBack(Tracked(0));
    EXPECT_EQ(v.Capacity(), 16u);
    for (int i = 1; i < 16; ++i) {
        v.PushBack(Tracked(i));
    }
    EXPECT_EQ(v.Capacity(), 16u);
    const Tracked* before = v.Data();
    v.PushBack(Tracked(16));  // the 17th
    EXPECT_EQ(v.Capacity(), 32u);
    // The old block must still exist while its elements are copied, so the new one has another
    // address. Pointers from Data() do not survive growth.
    EXPECT_NE(v.Data(), before);
    // Counts 17 and not 33: the 16 originals are gone, and the temporaries passed to PushBack
    // ended with their statements.
    EXPECT_EQ(Tracked::live, 17) << "old elements are destroyed after the copy";
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(v.At(i).value, i);
    }
}

TEST_F(BlockVectorTest, PushBackOfItsOwnElementIntoAFullVector) {
    BlockVector<Tracked> v;
    for (int i = 0; i < 16; ++i) {
        v.PushBack(Tracked(100 + i));
    }
    // The vector is full at 16, so this push replaces the block that its argument refers to. The
    // value, 100 + 3, must be copied before the old elements are destroyed.
    v.PushBack(v.At(3));  // the source lives in the block being replaced
    ASSERT_EQ(v.Size(), 17u);
    EXPECT_EQ(v.At(16).value, 103);
}

TEST_F(BlockVectorTest, ResizeToZeroDestroysElementsAndKeepsTheBlock) {
    BlockVector<Tracked> v;
    for (int i = 0; i < 5; ++i) {
        v.PushBack(Tracked(i));
    }
    const Tracked* block = v.Data();
    v.Resize(0);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(v.Size(), 0u);
    EXPECT_EQ(v.Capacity(), 16u);
    EXPECT_EQ(v.Data(), block);
    v.PushBack(Tracked(9));  // reuses the block
    EXPECT_EQ(v.Data(), block);
}

TEST_F(BlockVectorTest, ResizeSizesTheBlockExactlyAndValueConstructs) {
    BlockVector<int> v;
    // Resize takes exactly what is asked for, 5, where PushBack would have taken 16.
    v.Resize(5);
    EXPECT_EQ(v.Capacity(), 5u);
    for (int x : v) {
        EXPECT_EQ(x, 0);
    }
    v.At(4) = 7;
    // Growing from 5 to 9 moves to a new block: the 7 at index 4 must come along, and the added
    // ints must be zero, not leftover memory.
    v.Resize(9);
    EXPECT_EQ(v.Capacity(), 9u);
    EXPECT_EQ(v.At(4), 7);
    EXPECT_EQ(v.At(8), 0);
    v.Resize(3);
    EXPECT_EQ(v.Capacity(), 9u) << "a vector never shrinks its block";
    EXPECT_EQ(v.Size(), 3u);

    BlockVector<BlockVector<int>> rows;
    rows.Resize(2);
    EXPECT_TRUE(rows.At(1).Empty());
}

TEST_F(BlockVectorTest, SetCapacityBelowTheSizeDestroysTheTail) {
    BlockVector<Tracked> v;
    for (int i = 0; i < 6; ++i) {
        v.PushBack(Tracked(i));
    }
    // Cutting the capacity to 2 drops the last four elements, but the block stays as it is, so
    // Capacity still reports 16.
    v.SetCapacity(2);
    EXPECT_EQ(v.Size(), 2u);
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_EQ(v.Capacity(), 16u);
}

TEST_F(BlockVectorTest, AssignWithAnEmptyRangeKeepsTheBlock) {
    BlockVector<int> v = Iota(20);
    const int* block = v.Data();
    const int other[] = {1, 2};
    // The range is empty but its pointers are not null, so it is the zero length that clears the
    // vector. The 32 below is what 20 pushes left.
    v.Assign(other, other);
    EXPECT_EQ(v.Size(), 0u);
    EXPECT_EQ(v.Capacity(), 32u);
    EXPECT_EQ(v.Data(), block);
}

TEST_F(BlockVectorTest, AssignCopiesTheRangeIntoAnExactBlock) {
    const int source[] = {4, 5, 6};
    BlockVector<int> v;
    v.Assign(source, source + 3);
    EXPECT_EQ(v.Capacity(), 3u);
    ASSERT_EQ(v.Size(), 3u);
    EXPECT_EQ(v.At(0), 4);
    EXPECT_EQ(v.At(2), 6);
}

TEST_F(BlockVectorTest, AssignFromItsOwnElements) {
    BlockVector<Tracked> v;
    for (int i = 0; i < 6; ++i) {
        v.PushBack(Tracked(i));
    }
    // The source range, values 2, 3 and 4, lies inside the vector being overwritten, so the
    // elements must be copied out before they are destroyed or replaced.
    v.Assign(v.Data() + 2, v.Data() + 5);
    ASSERT_EQ(v.Size(), 3u);
    EXPECT_EQ(v.At(0).value, 2);
    EXPECT_EQ(v.At(2).value, 4);
    EXPECT_EQ(Tracked::live, 3);
}

TEST_F(BlockVectorTest, FillConstructorCopiesTheValue) {
    const BlockVector<Tracked> v(4, Tracked(8));
    ASSERT_EQ(v.Size(), 4u);
    EXPECT_EQ(v.Capacity(), 4u);
    EXPECT_EQ(v.At(3).value, 8);
    // A count of zero allocates nothing, the same state as a default-constructed vector.
    const BlockVector<Tracked> none(0, Tracked(8));
    EXPECT_EQ(none.Data(), nullptr);
}

TEST_F(BlockVectorTest, CopiesAreIndependent) {
    BlockVector<int> a = Iota(20);
    BlockVector<int> b(a);
    b.At(0) = 99;
    EXPECT_EQ(a.At(0), 0);
    // The source has room for 32 after its pushes; the copy takes its 20 elements but not the
    // slack.
    EXPECT_EQ(b.Capacity(), 20u) << "a copy is sized exactly";

    BlockVector<int> c = Iota(3);
    c = a;
    ExpectIota(c, 20);
    a.At(1) = -1;
    EXPECT_EQ(c.At(1), 1);
}

TEST_F(BlockVectorTest, SelfAssignmentKeepsTheElements) {
    BlockVector<int> v = Iota(18);
    BlockVector<int>& alias = v;
    // An assignment that cleared its target before copying would lose the source here.
    v = alias;
    ExpectIota(v, 18);
}

TEST_F(BlockVectorTest, NestedVectorsAndSharedBuffersCopyElementByElement) {
    BlockVector<BlockVector<int>> matrix;
    // Twenty rows go past the first 16, so growth has to copy the inner vectors as well. Row 0 is
    // an empty one without a block.
    for (int row = 0; row < 20; ++row) {
        matrix.PushBack(Iota(row));
    }
    BlockVector<BlockVector<int>> copy = matrix;
    copy.At(5).At(0) = 42;
    EXPECT_EQ(matrix.At(5).At(0), 0);
    for (int row = 0; row < 20; ++row) {
        ExpectIota(matrix.At(row), row);
    }

    const int16_t samples[] = {1, 2, 3};
    const kx::SampleBuffer buffer(samples, 3);
    BlockVector<kx::SampleBuffer> buffers;
    for (int i = 0; i < 17; ++i) {
        buffers.PushBack(buffer);  // growth copies the shares and drops the old ones
    }
    // Seventeen elements plus the local buffer. A share left behind in the block replaced at the
    // 17th push would make it more.
    EXPECT_EQ(buffer.ShareCount(), 18u);
    buffers.Resize(0);
    EXPECT_EQ(buffer.ShareCount(), 1u);
}

TEST_F(BlockVectorTest, MovedFromVectorIsEmpty) {
    BlockVector<int> a = Iota(5);
    BlockVector<int> b(static_cast<BlockVector<int>&&>(a));
    // The block is handed over, not copied, so the source goes back to the empty state and its
    // destructor has nothing to free.
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Capacity(), 0u);
    ExpectIota(b, 5);
}

// ---------------------------------------------------------------------------
// Contract violations end the process with the condition text.

class BlockVectorDeathTest : public ::testing::Test {
protected:
    // In this style the child process runs the test again from its start up to the statement that
    // should die, instead of continuing from a bare fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BlockVectorDeathTest, AtTheSizeFailsTheIndexCheck) {
    BlockVector<int> v = Iota(3);
    // One condition covers both cases: index 3 of 3 elements fails the second half, and the empty
    // vector below fails the first because it has no block.
    EXPECT_DEATH(v.At(3), "contract violated: block!=0 && index<numItems");
    const BlockVector<int> empty;
    EXPECT_DEATH(empty.At(0), "contract violated: block!=0 && index<numItems");
}

TEST_F(BlockVectorDeathTest, ReversedRangeFailsTheAssignCheck) {
    const int source[] = {1, 2, 3};
    BlockVector<int> v;
    // The distance is -2. Turned into an unsigned count it would be enormous, so the check has to
    // come before any allocation.
    EXPECT_DEATH(v.Assign(source + 2, source), "contract violated: last-first>=0");
}

TEST_F(BlockVectorDeathTest, BlockThatCannotBeAllocatedFailsTheAllocationCheck) {
    // More elements than bytes can count: refused before the allocator is asked.
    const size_t tooMany = SIZE_MAX / sizeof(int64_t) + 1;
    BlockVector<int64_t> v;
    // With 64-bit sizes tooMany is 2^61, and times 8 bytes that wraps to 0. An unchecked product
    // would ask for a tiny block and then write far beyond it. The fill constructor below must
    // refuse the same count.
    EXPECT_DEATH(v.Resize(tooMany), "contract violated: newBlock!=0");
    EXPECT_DEATH((BlockVector<int64_t>(tooMany, 1)), "contract violated: newBlock!=0");
}

}  // namespace
