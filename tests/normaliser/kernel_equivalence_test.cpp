// The normaliser's vector kernels against the portable scalar ones: each
// lane operation over the boundaries of the identity it rests on, and whole
// streams (real speech, random frames, edge streams, states set by hand)
// through both paths, compared bit for bit in every output and in every
// field of the state after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/normaliser/feature_normaliser.h"
#include "engine/fixed_point.h"
#include "engine/normaliser/normaliser_lane_ops.h"
#include "engine/normaliser/normaliser_kernels.h"
#include "tests/normaliser/speech_frames.h"

namespace {

using normaliser_test::Frame;

constexpr const char* kNoVectorKernels =
    "vector kernels: the processor lacks AVX2, or neither they nor the NEON ones are built for this target";

// The vector kernels this build and processor run: AVX2 on x86-64, NEON on
// aarch64.
const NormaliserLaneKernels* VectorLaneOperations() {
    const NormaliserLaneKernels* avx2 = NormaliserAvx2LaneOperations();
    return avx2 != nullptr ? avx2 : NormaliserNeonLaneOperations();
}

const NormaliserKernels* VectorKernels() {
    const NormaliserKernels* avx2 = NormaliserAvx2Kernels();
    return avx2 != nullptr ? avx2 : NormaliserNeonKernels();
}

// ---- The scalar operators the lane operations replace -------------------

int16_t ScalarNormalise(int32_t n, int32_t b) {
    const fx::DivNorm q = fx::div_norm(n, b);
    return fx::saturate(fx::L_shl(q.mantissa, static_cast<int16_t>(q.exponent + 4)));
}

int32_t ScalarForget(int32_t a) { return fx::L_saturate(fx::Mpy_32_16_exact(a, 31129) >> 15); }

int32_t ScalarRelax(int32_t value, int32_t decay, bool upwards) {
    const int32_t step = fx::L_saturate(fx::Mpy_32_32_exact(value, decay) >> 31);
    const bool grow = (value < 0) != upwards;
    return grow ? fx::L_add(value, step) : fx::L_sub(value, step);
}

// Pads to a multiple of 8 lanes by repeating the last value.
template <typename T>
void PadToLanes(std::vector<T>& v) {
    while (v.size() % 8 != 0) v.push_back(v.back());
}

// Whole 32-bit values weighted toward the ones where arithmetic changes
// course: the bounds, 0, +-1, powers of two and their neighbours.
std::vector<int32_t> BoundaryValues() {
    std::vector<int32_t> out{fx::MIN_32, fx::MIN_32 + 1, fx::MAX_32, fx::MAX_32 - 1, 0, 1, -1, 6553, -6553};
    for (int k = 0; k < 31; ++k) {
        const int64_t p = int64_t{1} << k;
        for (int64_t d : {-1, 0, 1})
            for (int64_t sign : {1, -1})
                out.push_back(static_cast<int32_t>(std::clamp<int64_t>(sign * (p + d), fx::MIN_32, fx::MAX_32)));
    }
    return out;
}

// ---- Lane operations ---------------------------------------------------

class NormaliserLaneOps : public ::testing::Test {
protected:
    void SetUp() override {
        ops_ = VectorLaneOperations();
        if (ops_ == nullptr) GTEST_SKIP() << kNoVectorKernels;
    }
    const NormaliserLaneKernels* ops_ = nullptr;
};

// Every power of two and its neighbours (where norm_l and the even exponent
// change), the values whose normalised mantissa rounds to the saturated
// 32767 (m >= 2^31 - 32768, at every exponent), and a spread of two million
// values over the whole range.
TEST_F(NormaliserLaneOps, SquareRootMatchesSqrtQ) {
    std::vector<int32_t> a;
    for (int32_t v : BoundaryValues())
        if (v > 0) a.push_back(v);
    for (int s = 0; s < 31; ++s)
        for (int32_t j = 0; j < 40; ++j) {
            const int32_t top = fx::MAX_32 >> s;
            a.push_back(std::max(1, top - j));
            a.push_back(std::max(1, ((fx::MAX_32 - 32768) >> s) - 20 + j));
        }
    for (int64_t v = 1; v < fx::MAX_32; v += 997) a.push_back(static_cast<int32_t>(v));
    PadToLanes(a);
    std::vector<int32_t> out(a.size());
    ops_->square_root(a.data(), out.data(), a.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(out[i], fx::sqrt_q(a[i], 15, 15)) << "a = " << a[i];
}

// n over every value the reads can produce (-65535..65535) for divisors at
// their boundaries (0, signs, powers of two, the 32-bit bounds, the
// deviation floor, ranges of 256 steps), and random pairs over the whole
// 32-bit range.
TEST_F(NormaliserLaneOps, NormaliseMatchesTheNormalisedDivision) {
    std::vector<int32_t> divisors = BoundaryValues();
    for (int32_t b : {256, -256, 512, 65280, 256 * 65535, -256 * 65535, 1 << 24, 11863283}) divisors.push_back(b);
    std::vector<int32_t> n, b;
    for (int32_t divisor : divisors)
        for (int32_t x = -65536; x <= 65536; ++x) {
            n.push_back(x);
            b.push_back(divisor);
        }
    std::mt19937 rng(11);
    const std::vector<int32_t> bounds = BoundaryValues();
    for (int i = 0; i < 400000; ++i) {
        const uint32_t pick = rng();
        n.push_back(pick % 4 == 0 ? bounds[rng() % bounds.size()] : static_cast<int32_t>(rng()));
        b.push_back(pick % 3 == 0 ? bounds[rng() % bounds.size()] : static_cast<int32_t>(rng()) >> (rng() % 31));
    }
    PadToLanes(n);
    PadToLanes(b);
    std::vector<int16_t> out(n.size());
    ops_->normalise_q11(n.data(), b.data(), out.data(), n.size());
    for (size_t i = 0; i < n.size(); ++i)
        ASSERT_EQ(out[i], ScalarNormalise(n[i], b[i])) << "n = " << n[i] << ", b = " << b[i];
}

// The quotient of div_s itself: numerators 2^13..2^14-1 against every
// divisor 2^14..2^15-1 (n and b that need no normalisation), with the
// numerators nearest the divisor's own multiples of 2^-15 included.
TEST_F(NormaliserLaneOps, DivisionIsTheFloorForEveryDivisor) {
    std::vector<int32_t> n, b;
    std::mt19937 rng(12);
    for (int32_t divisor = 16384; divisor < 32768; ++divisor)
        for (int32_t numerator : {8192, 8193, 16383, 16382, 8192 + static_cast<int32_t>(rng() % 8192),
                                  8192 + static_cast<int32_t>(rng() % 8192), divisor / 2, divisor / 2 + 1}) {
            n.push_back(std::clamp(numerator, 8192, 16383));
            b.push_back(divisor);
        }
    PadToLanes(n);
    PadToLanes(b);
    std::vector<int16_t> out(n.size());
    ops_->normalise_q11(n.data(), b.data(), out.data(), n.size());
    for (size_t i = 0; i < n.size(); ++i)
        ASSERT_EQ(out[i], ScalarNormalise(n[i], b[i])) << "n = " << n[i] << ", b = " << b[i];
}

TEST_F(NormaliserLaneOps, ForgetMatchesTheSaturatedProduct) {
    std::vector<int32_t> a = BoundaryValues();
    for (int32_t h = -65536; h < 65536; h += 7)
        for (int32_t low : {0, 1, 32767, 16384})
            a.push_back(static_cast<int32_t>(static_cast<uint32_t>(h) * 32768u + static_cast<uint32_t>(low)));
    PadToLanes(a);
    std::vector<int32_t> out(a.size());
    ops_->forget(a.data(), out.data(), a.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(out[i], ScalarForget(a[i])) << "a = " << a[i];
}

// Every boundary envelope against every boundary decay, both directions:
// the one product that leaves 32 bits ((-2^31)^2), steps that saturate the
// sum, zero and sign changes.
TEST_F(NormaliserLaneOps, RelaxMatchesForEveryEnvelopeAndDecay) {
    std::vector<int32_t> values = BoundaryValues();
    PadToLanes(values);
    std::vector<int32_t> out(values.size());
    for (int32_t decay : BoundaryValues())
        for (bool upwards : {true, false}) {
            ops_->relax(values.data(), decay, upwards, out.data(), values.size());
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(out[i], ScalarRelax(values[i], decay, upwards))
                    << "value = " << values[i] << ", decay = " << decay << ", upwards = " << upwards;
        }
}

// Every sum of five 16-bit values.
TEST_F(NormaliserLaneOps, AverageOfFiveMatchesForEverySum) {
    std::vector<int32_t> sums;
    for (int32_t s = 5 * fx::MIN_16; s <= 5 * fx::MAX_16; ++s) sums.push_back(s);
    PadToLanes(sums);
    std::vector<int32_t> out(sums.size());
    ops_->average_of_five(sums.data(), out.data(), sums.size());
    for (size_t i = 0; i < sums.size(); ++i) ASSERT_EQ(out[i], fx::saturate(sums[i] / 5)) << "sum = " << sums[i];
}

// ---- Whole streams through both paths -----------------------------------

template <typename T, size_t N>
::testing::AssertionResult SameArray(const char* field, const T (&a)[N], const T (&b)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (a[i] != b[i])
            return ::testing::AssertionFailure() << field << "[" << i << "]: scalar " << a[i] << ", fast " << b[i];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameState(const FeatureNormalizer& a, const FeatureNormalizer& b) {
#define KX_SAME_VALUE(f) \
    if (a.f != b.f) return ::testing::AssertionFailure() << #f << ": scalar " << a.f << ", fast " << b.f;
#define KX_SAME_ARRAY(f) \
    if (auto r = SameArray(#f, a.f, b.f); !r) return r;
    KX_SAME_VALUE(frames_written)
    KX_SAME_VALUE(frames_read)
    KX_SAME_VALUE(adapting)
    KX_SAME_VALUE(write_position)
    KX_SAME_VALUE(read_position)
    KX_SAME_VALUE(decay_q31)
    for (int slot = 0; slot < NORMALIZER_DELAY; ++slot) KX_SAME_ARRAY(delay_ring[slot])
    KX_SAME_ARRAY(sum)
    KX_SAME_ARRAY(sum_of_squares)
    KX_SAME_ARRAY(mean_of_squares)
    KX_SAME_ARRAY(deviation)
    KX_SAME_ARRAY(mean_q16)
    KX_SAME_ARRAY(minimum)
    KX_SAME_ARRAY(maximum)
    KX_SAME_ARRAY(running_maximum_q16)
    KX_SAME_ARRAY(running_minimum_q16)
    KX_SAME_ARRAY(range_mean_q16)
    for (int kind = 0; kind < NORMALIZER_KINDS; ++kind) {
        for (int slot = 0; slot < NORMALIZER_SMOOTHING; ++slot) KX_SAME_ARRAY(smoothing[kind].ring_q11[slot])
        KX_SAME_ARRAY(smoothing[kind].output_q11)
    }
#undef KX_SAME_VALUE
#undef KX_SAME_ARRAY
    return ::testing::AssertionSuccess();
}

enum class Reads { Both, MeanVarianceOnly, MinMaxOnly };

// Two normalisers fed the same frames, one read through the scalar kernels
// and one through the fast ones.
class Twin {
public:
    Twin(const NormaliserKernels* fast, int32_t decay) : fast_(fast) {
        FeatureNormalizerInit(&scalar_state_, decay);
        FeatureNormalizerInit(&fast_state_, decay);
    }
    // Both start from the same (hand-set) state.
    Twin(const NormaliserKernels* fast, const FeatureNormalizer& start)
        : fast_(fast), scalar_state_(start), fast_state_(start) {}

    void Reset() {
        FeatureNormalizerReset(&scalar_state_);
        FeatureNormalizerReset(&fast_state_);
    }

    // Pushes one frame and reads out what is readable.
    ::testing::AssertionResult Step(const Frame& frame, Reads reads) {
        const FeatureNormalizerStatus a = FeatureNormalizerPush(&scalar_state_, frame.data());
        const FeatureNormalizerStatus b = FeatureNormalizerPush(&fast_state_, frame.data());
        if (a != b) return ::testing::AssertionFailure() << "push statuses differ";
        return ReadAndAdvance(reads);
    }

    // Reads the kinds once each (when readable), compares, advances.
    ::testing::AssertionResult ReadAndAdvance(Reads reads) {
        if (FeatureNormalizerReady(&scalar_state_) == NORMALIZER_OK) {
            for (int kind : {0, 1}) {
                if ((kind == 0 && reads == Reads::MinMaxOnly) || (kind == 1 && reads == Reads::MeanVarianceOnly))
                    continue;
                if (auto r = ReadKind(kind); !r) return r;
            }
            FeatureNormalizerAdvance(&scalar_state_);
            FeatureNormalizerAdvance(&fast_state_);
        }
        return SameState(scalar_state_, fast_state_);
    }

    ::testing::AssertionResult ReadKind(int kind) {
        const int16_t* a = nullptr;
        const int16_t* b = nullptr;
        const FeatureNormalizerStatus sa =
            FeatureNormalizerReadWith(&scalar_state_, kind, NormaliserPortableKernels(), &a);
        const FeatureNormalizerStatus sb = FeatureNormalizerReadWith(&fast_state_, kind, *fast_, &b);
        if (sa != sb) return ::testing::AssertionFailure() << "read statuses differ for kind " << kind;
        if (sa == NORMALIZER_OK)
            for (int d = 0; d < FEATURE_DIMENSION; ++d)
                if (a[d] != b[d])
                    return ::testing::AssertionFailure()
                           << "kind " << kind << " value " << d << ": scalar " << a[d] << ", fast " << b[d];
        return ::testing::AssertionSuccess();
    }

    // Runs a stream from a reset, then drains what is left.
    ::testing::AssertionResult Run(const std::vector<Frame>& frames, Reads reads) {
        Reset();
        for (size_t i = 0; i < frames.size(); ++i)
            if (auto r = Step(frames[i], reads); !r) return r << " (frame " << i << ")";
        while (FeatureNormalizerReady(&scalar_state_) == NORMALIZER_OK)
            if (auto r = ReadAndAdvance(reads); !r) return r << " (draining)";
        return ::testing::AssertionSuccess();
    }

private:
    const NormaliserKernels* fast_;
    FeatureNormalizer scalar_state_{};
    FeatureNormalizer fast_state_{};
};

// Decays as the engine model may carry them (any 32-bit pattern) and the
// training pipeline's fixed one.
const std::vector<int32_t>& Decays() {
    static const std::vector<int32_t> decays{
        NORMALIZER_TRAINING_DECAY_Q31, 1 << 27, 21474836, 0, 1, -1, fx::MAX_32, fx::MIN_32, -(1 << 28)};
    return decays;
}

class NormaliserFastPath : public ::testing::Test {
protected:
    void SetUp() override {
        fast_ = VectorKernels();
        if (fast_ == nullptr) GTEST_SKIP() << kNoVectorKernels;
    }
    const NormaliserKernels* fast_ = nullptr;
};

TEST_F(NormaliserFastPath, TheSelectedKernelsAreTheFastOnes) {
    EXPECT_STREQ(SelectedKernels(kNormaliserKernelSet).name, fast_->name);
    EXPECT_STREQ(NormaliserPortableKernels().name, "portable");
}

// Real recordings through the front end: each recording from a reset (the
// first 30 reads without adaptation, then adapting), with every decay, and
// with each kind read alone (each kind adapts only on its own reads).
TEST_F(NormaliserFastPath, EqualsScalarOnRealSpeech) {
    std::string missing;
    const std::vector<normaliser_test::SpeechStream> streams = normaliser_test::SharedSpeechStreams(3, &missing);
    if (streams.empty()) GTEST_SKIP() << "no shared recordings: " << missing << " (KX_SHARED_DIR) is absent";
    size_t frames = 0;
    for (const normaliser_test::SpeechStream& stream : streams) {
        frames += stream.frames.size();
        for (int32_t decay : Decays()) {
            Twin twin(fast_, decay);
            ASSERT_TRUE(twin.Run(stream.frames, Reads::Both)) << stream.name << ", decay " << decay;
        }
        Twin twin(fast_, NORMALIZER_TRAINING_DECAY_Q31);
        ASSERT_TRUE(twin.Run(stream.frames, Reads::MeanVarianceOnly)) << stream.name << ", kind 0 only";
        ASSERT_TRUE(twin.Run(stream.frames, Reads::MinMaxOnly)) << stream.name << ", kind 1 only";
    }
    EXPECT_GT(frames, 4000u);
}

// Random frames: full-range noise, narrow noise, and noise whose spread
// jumps, so that outputs saturate and envelopes are replaced and relax.
TEST_F(NormaliserFastPath, EqualsScalarOnRandomFrames) {
    std::mt19937 rng(21);
    for (int spread : {32768, 3000, 40, 0}) {
        std::vector<Frame> frames(700);
        for (size_t i = 0; i < frames.size(); ++i) {
            const int s = (spread == 0) ? (i / 50 % 2 ? 32768 : 5) : spread;
            std::uniform_int_distribution<int> dist(-s, s - 1);
            for (int16_t& v : frames[i]) v = static_cast<int16_t>(dist(rng));
        }
        for (int32_t decay : Decays()) {
            Twin twin(fast_, decay);
            ASSERT_TRUE(twin.Run(frames, Reads::Both)) << "spread " << spread << ", decay " << decay;
        }
    }
}

struct EdgeStream {
    const char* name;
    std::function<int16_t(int frame, int value)> sample;
};

// Streams at the edges: constant values (deviation at its floor, a range of
// 0), the 16-bit bounds (saturating sums of squares: 30 * 2^30 leaves 32
// bits, huge mean squares), alternating bounds, silence that turns into
// bounds after the statistics are fixed (saturated outputs), single spikes
// of -32768.
TEST_F(NormaliserFastPath, EqualsScalarOnEdgeStreams) {
    const std::vector<EdgeStream> streams{
        {"constant", [](int, int d) { return static_cast<int16_t>(d * 100 - 1900); }},
        {"all -32768", [](int, int) { return fx::MIN_16; }},
        {"all 32767", [](int, int) { return fx::MAX_16; }},
        {"alternating bounds", [](int t, int d) { return (t + d) % 2 ? fx::MIN_16 : fx::MAX_16; }},
        {"silence then bounds",
         [](int t, int d) { return t < 45 ? int16_t{0} : ((t + d) % 3 ? fx::MIN_16 : fx::MAX_16); }},
        {"bounds then silence",
         [](int t, int d) { return t >= 40 ? int16_t{0} : ((t * d) % 2 ? fx::MIN_16 : fx::MAX_16); }},
        {"spikes of -32768", [](int t, int d) { return t % 17 == d % 17 ? fx::MIN_16 : static_cast<int16_t>(d); }},
        {"slow square waves", [](int t, int d) { return static_cast<int16_t>((t / (d + 1)) % 2 ? 30000 : -30000); }},
        {"steps of one", [](int t, int d) { return static_cast<int16_t>(d + (t % 2)); }},
    };
    for (const EdgeStream& edge : streams) {
        std::vector<Frame> frames(300);
        for (int t = 0; t < 300; ++t)
            for (int d = 0; d < FEATURE_DIMENSION; ++d)
                frames[static_cast<size_t>(t)][static_cast<size_t>(d)] = edge.sample(t, d);
        for (int32_t decay : Decays()) {
            Twin twin(fast_, decay);
            ASSERT_TRUE(twin.Run(frames, Reads::Both)) << edge.name << ", decay " << decay;
        }
    }
}

// States set by hand, one read of each kind from each: any 32-bit
// statistics (deviations of 0, negative or -2^31; envelopes at and near
// their not-set values; means at the bounds), any decay, adapting or not.
TEST_F(NormaliserFastPath, EqualsScalarFromHandSetStates) {
    std::mt19937 rng(31);
    const std::vector<int32_t> bounds = BoundaryValues();
    auto any32 = [&]() -> int32_t {
        switch (rng() % 4) {
        case 0: return bounds[rng() % bounds.size()];
        case 1: return static_cast<int32_t>(rng());
        case 2: return static_cast<int32_t>(rng()) >> (rng() % 31);
        default: return static_cast<int32_t>(static_cast<int16_t>(rng())) * 65536;
        }
    };
    auto any16 = [&]() -> int16_t {
        const uint32_t pick = rng() % 4;
        return pick == 0 ? fx::MIN_16 : pick == 1 ? fx::MAX_16 : static_cast<int16_t>(rng());
    };
    for (int i = 0; i < 4000; ++i) {
        FeatureNormalizer start{};
        FeatureNormalizerInit(&start, any32());
        start.frames_written = 30 + static_cast<int32_t>(rng() % 1000);
        start.frames_read = static_cast<int32_t>(rng() % static_cast<uint32_t>(start.frames_written));
        start.adapting = static_cast<int16_t>(rng() % 2);
        start.read_position = static_cast<int16_t>(rng() % NORMALIZER_DELAY);
        for (auto& row : start.delay_ring)
            for (int16_t& v : row) v = any16();
        for (int d = 0; d < FEATURE_DIMENSION; ++d) {
            start.mean_of_squares[d] = any32();
            start.deviation[d] = any32();
            start.mean_q16[d] = any32();
            start.minimum[d] = any16();
            start.maximum[d] = any16();
            start.running_maximum_q16[d] = rng() % 5 == 0 ? fx::MIN_32 : any32();
            start.running_minimum_q16[d] = rng() % 5 == 0 ? fx::MAX_32 : any32();
            start.range_mean_q16[d] = any32();
        }
        for (auto& smoothing : start.smoothing)
            for (auto& row : smoothing.ring_q11)
                for (int16_t& v : row) v = any16();
        Twin twin(fast_, start);
        ASSERT_TRUE(twin.ReadAndAdvance(Reads::Both)) << "state " << i;
    }
}

}  // namespace
