// The per-frame work of the front end and the normaliser allocates nothing:
// this binary counts every operator new while they run over speech.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/frontend/feature_extractor.h"
#include "engine/normaliser/feature_normaliser.h"
#include "tests/frontend/speech_recordings.h"

namespace {
// Constant-initialised, so allocations made by static constructors before main can already be
// counted. Relaxed increments suffice because only the total matters, not its order against other
// memory.
std::atomic<long> g_allocations{0};
}

// The replacements pair malloc with free, which gcc cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, so an empty request asks for one byte and null then means only
    // that memory ran out.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The array forms forward to the single-object ones, so each request is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(FrontEndAllocation, ProcessPushReadAndAdvanceAllocateNothing) {
    const std::vector<int16_t> audio = frontend_test::EspeakFixtures()[0].samples;
    ASSERT_GT(audio.size(), 16000u);
    const FeatureConfig config = FeatureStandardConfig();
    uint32_t bytes = 0;
    ASSERT_EQ(FeatureGetBufferSize(&config, &bytes), FEATURE_OK);
    // Eight-byte words keep the buffer aligned, and the extra word covers a remainder: 20 bytes
    // need 20 / 8 + 1 = 3 words.
    std::vector<uint64_t> buffer(bytes / 8 + 1);
    FeatureExtractor fe{};
    ASSERT_EQ(FeatureInit(&fe, &config, buffer.data(), bytes), FEATURE_OK);
    FeatureNormalizer normaliser{};
    FeatureNormalizerInit(&normaliser, NORMALIZER_TRAINING_DECAY_Q31);

    // The setup above may allocate, so the count starts only here.
    const long before = g_allocations.load();
    int vectors = 0;
    int reads = 0;
    for (size_t pos = 0; pos + 160 <= audio.size(); pos += 160) {
        const int16_t* features = nullptr;
        if (FeatureProcess(&fe, audio.data() + pos, &features) != FEATURE_OK) continue;
        ++vectors;
        FeatureNormalizerPush(&normaliser, features);
        if (FeatureNormalizerReady(&normaliser) == NORMALIZER_OK) {
            const int16_t* out = nullptr;
            // Both kinds are read from the same position before Advance moves on.
            FeatureNormalizerRead(&normaliser, NORMALIZER_KIND_MEAN_VARIANCE, &out);
            FeatureNormalizerRead(&normaliser, NORMALIZER_KIND_MIN_MAX, &out);
            FeatureNormalizerAdvance(&normaliser);
            ++reads;
        }
    }
    FeatureReset(&fe);
    FeatureNormalizerReset(&normaliser);
    // Taken before the expectations, whose own allocations would otherwise be counted.
    const long after = g_allocations.load();
    EXPECT_EQ(after - before, 0);
    // These minimums stop the test from passing on a run that did almost no work; 301 vectors need
    // at least 301 hops, or 48160 samples.
    EXPECT_GT(vectors, 300);
    EXPECT_GT(reads, 250);
}

}  // namespace
