/*
 * Checks a buffer of 16-bit samples whose copies share one counted array. The tests follow that
 * array through its life: construction copies the caller's samples in, copying and assignment move
 * the share count, and the last sharer frees it. Deep copying, trimming and building each produce
 * a new array, so the other sharers keep what they had. Freed memory and leaks show up only in a
 * sanitizer build; the share counts are checked in any build.
 */
#include "common/sample_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using kx::SampleBuffer;
using kx::TrimStatus;

// Each index gets a different value, starting at -40 and rising by 3, so a copy shifted by one
// sample cannot compare equal. The values fit int16_t for up to 10936 samples.
std::vector<int16_t> Ramp(int n) {
    std::vector<int16_t> samples(n);
    for (int i = 0; i < n; ++i) {
        samples[i] = static_cast<int16_t>(i * 3 - 40);
    }
    return samples;
}

// Works for an empty buffer too: null plus 0 is a valid empty range in C++.
std::vector<int16_t> Contents(const SampleBuffer& buffer) {
    return std::vector<int16_t>(buffer.Samples(), buffer.Samples() + buffer.Count());
}

TEST(SampleBuffer, EmptyBufferHoldsNothing) {
    const SampleBuffer empty;
    EXPECT_EQ(empty.Samples(), nullptr);
    EXPECT_EQ(empty.Count(), 0u);
    // An empty buffer has no array to share, so its count is 0 and not 1.
    EXPECT_EQ(empty.ShareCount(), 0u);
    const int16_t one = 5;
    // A valid source with a count of 0 still gives a null array, the same state as default
    // construction.
    const SampleBuffer zero(&one, 0);
    EXPECT_EQ(zero.Samples(), nullptr);
    // Null is accepted as the source only together with a count of 0; the death test at the end
    // covers the other case.
    const SampleBuffer none(nullptr, 0);
    EXPECT_TRUE(none.Empty());
}

TEST(SampleBuffer, ConstructionCopiesTheSamples) {
    std::vector<int16_t> source = Ramp(10);
    const SampleBuffer buffer(source.data(), 10);
    // Changes the caller's array after construction. The buffer must still match a fresh Ramp(10),
    // whose first sample is -40.
    source[0] = 1234;
    EXPECT_EQ(Contents(buffer), Ramp(10));
    EXPECT_NE(buffer.Samples(), source.data());
    EXPECT_EQ(buffer.ShareCount(), 1u);
}

TEST(SampleBuffer, CopiesShareOneArrayFreedByTheLastSharer) {
    const std::vector<int16_t> source = Ramp(64);
    // Holding the buffers in optionals lets the test run each destructor at a chosen point and
    // look at the count in between.
    std::optional<SampleBuffer> original(std::in_place, source.data(), 64);
    const int16_t* array = original->Samples();
    std::optional<SampleBuffer> first(*original);
    std::optional<SampleBuffer> second(*original);
    EXPECT_EQ(first->Samples(), array);
    EXPECT_EQ(original->ShareCount(), 3u);

    first.reset();
    second.reset();
    // Two copies destroyed: the array must still be there (the sanitizer
    // build reports a read of freed memory otherwise).
    EXPECT_EQ(original->ShareCount(), 1u);
    EXPECT_EQ(Contents(*original), source);
    original.reset();  // frees it (the leak checker reports otherwise)
}

TEST(SampleBuffer, AssignmentReleasesTheOldArrayAndSharesTheNew) {
    const std::vector<int16_t> a = Ramp(8);
    const std::vector<int16_t> b = Ramp(3);
    SampleBuffer x(a.data(), 8);
    SampleBuffer y(b.data(), 3);
    // A second sharer of y's first array. It keeps that array alive after y moves on, so the drop
    // of its count from 2 to 1 can be observed.
    const SampleBuffer keepY = y;
    y = x;
    EXPECT_EQ(y.Samples(), x.Samples());
    EXPECT_EQ(y.Count(), 8u);
    EXPECT_EQ(x.ShareCount(), 2u);
    EXPECT_EQ(keepY.ShareCount(), 1u);

    SampleBuffer& alias = x;
    // Self-assignment must leave the count at 2: a missing release would raise it, and a missing
    // acquire would lower it.
    x = alias;
    EXPECT_EQ(x.ShareCount(), 2u);
    EXPECT_EQ(Contents(x), a);
    // Assigning an empty buffer gives up y's share, which leaves x as the only owner.
    y = SampleBuffer();
    EXPECT_EQ(x.ShareCount(), 1u);
}

TEST(SampleBuffer, DeepCopyHasItsOwnArray) {
    const std::vector<int16_t> source = Ramp(12);
    const SampleBuffer buffer(source.data(), 12);
    const SampleBuffer copy = buffer.DeepCopy();
    EXPECT_NE(copy.Samples(), buffer.Samples());
    EXPECT_EQ(Contents(copy), source);
    EXPECT_EQ(buffer.ShareCount(), 1u);
    EXPECT_EQ(copy.ShareCount(), 1u);
    // An empty buffer has nothing to duplicate, and its deep copy is empty as well.
    EXPECT_TRUE(SampleBuffer().DeepCopy().Empty());
}

// Both bounds are inclusive: first 2 and last 6 keep five samples, -34 to -22. Trimming needs
// first < last < count, so equal bounds are refused although they would name one sample. With last
// at 0xFFFFFFFF, last + 1 wraps to 0 in 32 bits, so a check written as last + 1 <= count would
// wrongly accept that row.
TEST(SampleBuffer, TrimBounds) {
    struct Row {
        const char* what;
        uint32_t first;
        uint32_t last;
        TrimStatus status;
    };
    const Row rows[] = {
        {"whole buffer", 0, 19, TrimStatus::Trimmed}, {"inner part", 2, 6, TrimStatus::Trimmed},
        {"first = last", 5, 5, TrimStatus::Refused},  {"first > last", 6, 2, TrimStatus::Refused},
        {"last = count", 3, 20, TrimStatus::Refused}, {"last far past the end", 0, 0xFFFFFFFFu, TrimStatus::Refused},
    };
    const std::vector<int16_t> source = Ramp(20);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SampleBuffer buffer(source.data(), 20);
        // Takes a share before the trim. It shows that the old samples stay untouched, and it
        // keeps the old array allocated, so the new one cannot happen to get the same address.
        const SampleBuffer sharer = buffer;
        const int16_t* before = buffer.Samples();
        ASSERT_EQ(buffer.Trim(row.first, row.last), row.status);
        EXPECT_EQ(Contents(sharer), source) << "a sharer never sees a change";
        if (row.status == TrimStatus::Refused) {
            // A refused trim changes nothing: same array, same count.
            EXPECT_EQ(buffer.Samples(), before);
            EXPECT_EQ(buffer.Count(), 20u);
            continue;
        }
        // Holds for the whole-buffer row too, where the samples kept are the same 20.
        EXPECT_NE(buffer.Samples(), before) << "the trimmed samples live in a new array";
        EXPECT_EQ(Contents(buffer), std::vector<int16_t>(source.begin() + row.first, source.begin() + row.last + 1));
        // The trimmed buffer has given up its share of the old array, so the count falls from 2 to
        // 1.
        EXPECT_EQ(sharer.ShareCount(), 1u);
    }
    // With a count of 0 there is no valid last index, so even 0, 0 is refused.
    SampleBuffer empty;
    EXPECT_EQ(empty.Trim(0, 0), TrimStatus::Refused);
}

TEST(SampleBuffer, BuildFillsANewArray) {
    // The callback receives the new array and has to write exactly the number of samples asked
    // for, here 5.
    const SampleBuffer built = SampleBuffer::Build(5, [](int16_t* out) {
        for (int i = 0; i < 5; ++i) {
            out[i] = static_cast<int16_t>(-i);
        }
    });
    EXPECT_EQ(Contents(built), (std::vector<int16_t>{0, -1, -2, -3, -4}));
    bool called = false;
    // With a count of 0 there is no array to fill, so the callback must not run.
    EXPECT_TRUE(SampleBuffer::Build(0, [&](int16_t*) { called = true; }).Empty());
    EXPECT_FALSE(called);
}

TEST(SampleBufferDeathTest, SamplesWithoutASourceFailTheCheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is a regular expression, hence the escaped bars. It quotes the condition as the
    // source spells it, so reformatting that condition breaks this test.
    EXPECT_DEATH(SampleBuffer(nullptr, 4), "contract violated: !count \\|\\| source!=0");
}

}  // namespace
