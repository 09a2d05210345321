// FeatureNormalizer: the 30-frame delay, statuses, statistics, smoothing,
// adaptation of both kinds, and mean/variance normalisation of real speech
// features against a double-precision model of the same statistics.
#include "engine/normaliser/feature_normaliser.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/fixed_point.h"
#include "tests/support/keyword_trainer_features.h"

namespace {

using Frame = std::array<int16_t, FEATURE_DIMENSION>;

constexpr int32_t kDecay = NORMALIZER_TRAINING_DECAY_Q31;

Frame RandomFrame(std::mt19937& rng, int spread = 2000) {
    std::uniform_int_distribution<int> dist(-spread, spread);
    Frame f{};
    for (int16_t& v : f) v = static_cast<int16_t>(dist(rng));
    return f;
}

std::vector<Frame> RandomFrames(uint32_t seed, int count, int spread = 2000) {
    std::mt19937 rng(seed);
    std::vector<Frame> out;
    for (int i = 0; i < count; ++i) out.push_back(RandomFrame(rng, spread));
    return out;
}

struct Normaliser {
    FeatureNormalizer state{};
    explicit Normaliser(int32_t decay = kDecay) { FeatureNormalizerInit(&state, decay); }
    FeatureNormalizerStatus Push(const Frame& f) { return FeatureNormalizerPush(&state, f.data()); }
    FeatureNormalizerStatus Read(int kind, Frame* out) {
        const int16_t* v = nullptr;
        const FeatureNormalizerStatus status = FeatureNormalizerRead(&state, kind, &v);
        if (status == NORMALIZER_OK) std::copy(v, v + FEATURE_DIMENSION, out->begin());
        return status;
    }
    // The unsmoothed output of a kind's last read.
    Frame Fresh(int kind) const {
        Frame f{};
        std::copy(state.smoothing[kind].ring_q11[NORMALIZER_SMOOTHING - 1],
                  state.smoothing[kind].ring_q11[NORMALIZER_SMOOTHING - 1] + FEATURE_DIMENSION, f.begin());
        return f;
    }
};

// ---- Delay and statuses ---------------------------------------------------

TEST(NormaliserDelay, ThirtyPushesMakeTheFirstFrameReadable) {
    Normaliser n;
    const std::vector<Frame> frames = RandomFrames(1, 31);
    Frame out{};
    for (int i = 0; i < 29; ++i) {
        ASSERT_EQ(n.Push(frames[i]), NORMALIZER_OK);
        ASSERT_EQ(FeatureNormalizerReady(&n.state), NORMALIZER_NOT_READY) << i;
        ASSERT_EQ(n.Read(0, &out), NORMALIZER_NOT_READY);
        ASSERT_EQ(FeatureNormalizerAdvance(&n.state), NORMALIZER_NOT_READY);
    }
    ASSERT_EQ(n.Push(frames[29]), NORMALIZER_OK);
    EXPECT_EQ(FeatureNormalizerReady(&n.state), NORMALIZER_OK);
    // The raw frame at the read position is the first one pushed.
    const int16_t* raw = FeatureNormalizerRawFrame(&n.state);
    EXPECT_EQ(raw[0], frames[0][0]);
    EXPECT_EQ(raw[38], frames[0][38]);
    // Thirty reads drain what is there; the next push makes one more readable.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(n.Read(0, &out), NORMALIZER_OK);
        ASSERT_EQ(FeatureNormalizerAdvance(&n.state), NORMALIZER_OK);
    }
    EXPECT_EQ(FeatureNormalizerReady(&n.state), NORMALIZER_NOT_READY);
    ASSERT_EQ(n.Push(frames[30]), NORMALIZER_OK);
    EXPECT_EQ(FeatureNormalizerReady(&n.state), NORMALIZER_OK);
    EXPECT_EQ(FeatureNormalizerRawFrame(&n.state)[5], frames[30][5]);
}

TEST(NormaliserDelay, StatusesForBadKindsCountersAndOrder) {
    Normaliser n;
    for (const Frame& f : RandomFrames(2, 30)) ASSERT_EQ(n.Push(f), NORMALIZER_OK);
    Frame out{};
    EXPECT_EQ(n.Read(2, &out), NORMALIZER_UNKNOWN_KIND);
    EXPECT_EQ(n.Read(-1, &out), NORMALIZER_UNKNOWN_KIND);
    EXPECT_EQ(n.state.frames_read, 0);

    Normaliser behind;
    behind.state.frames_read = 1;  // read ahead of written
    EXPECT_EQ(behind.Push(Frame{}), NORMALIZER_NOT_READY);
    EXPECT_EQ(behind.state.frames_written, 0);

    Normaliser full;
    full.state.frames_written = fx::MAX_32;
    EXPECT_EQ(full.Push(Frame{}), NORMALIZER_COUNTER_OVERFLOW);
    EXPECT_EQ(full.state.write_position, 0);
}

TEST(NormaliserDelay, ResetForgetsEverythingButTheDecay) {
    Normaliser n(12345);
    for (const Frame& f : RandomFrames(3, 45)) n.Push(f);
    Frame out{};
    for (int i = 0; i < 35; ++i) {
        n.Read(0, &out);
        n.Read(1, &out);
        FeatureNormalizerAdvance(&n.state);
    }
    FeatureNormalizerReset(&n.state);
    EXPECT_EQ(n.state.decay_q31, 12345);
    EXPECT_EQ(n.state.frames_written, 0);
    EXPECT_EQ(n.state.frames_read, 0);
    EXPECT_EQ(n.state.adapting, 0);
    EXPECT_EQ(n.state.read_position, 0);
    EXPECT_EQ(n.state.write_position, 0);
    EXPECT_EQ(n.state.running_maximum_q16[7], fx::MIN_32);
    EXPECT_EQ(n.state.running_minimum_q16[7], fx::MAX_32);
    EXPECT_EQ(FeatureNormalizerReady(&n.state), NORMALIZER_NOT_READY);
}

// The frame counters run with the stream: a normaliser whose counters sit
// just below where they used to stop (2^31 - 1, 248 days of frames) or just
// below their 32-bit wrap goes on exactly as one whose counters are small,
// with a full delay or with fewer frames pending across the limit.
TEST(NormaliserDelay, FrameCountersRunThroughTheirLimits) {
    struct Case {
        const char* name;
        uint32_t written_at;  // frames written once the counters are moved
        int drained;          // extra reads before the move: fewer frames pending
    };
    const Case cases[] = {
        {"BelowTwoToThe31", 0x7FFFFFF0u, 0},
        {"BelowTwoToThe31FewerPending", 0x7FFFFFF8u, 20},
        {"BelowTheWrap", 0xFFFFFFF0u, 0},
        {"BelowTheWrapFewerPending", 0xFFFFFFFAu, 25},
    };
    const std::vector<Frame> frames = RandomFrames(9, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Normaliser plain;
        Normaliser moved;
        size_t pushed = 0;
        int reads = 0;
        auto push_both = [&] {
            ASSERT_EQ(plain.Push(frames[pushed]), NORMALIZER_OK);
            ASSERT_EQ(moved.Push(frames[pushed]), NORMALIZER_OK) << "push " << pushed;
            ++pushed;
        };
        auto read_both = [&] {
            ASSERT_EQ(FeatureNormalizerReady(&plain.state), NORMALIZER_OK) << "read " << reads;
            ASSERT_EQ(FeatureNormalizerReady(&moved.state), NORMALIZER_OK) << "read " << reads;
            for (int kind = 0; kind < NORMALIZER_KINDS; ++kind) {
                Frame a{}, b{};
                ASSERT_EQ(plain.Read(kind, &a), NORMALIZER_OK);
                ASSERT_EQ(moved.Read(kind, &b), NORMALIZER_OK) << "read " << reads << " kind " << kind;
                ASSERT_EQ(a, b) << "read " << reads << " kind " << kind;
            }
            ASSERT_EQ(FeatureNormalizerAdvance(&plain.state), NORMALIZER_OK);
            ASSERT_EQ(FeatureNormalizerAdvance(&moved.state), NORMALIZER_OK) << "read " << reads;
            ++reads;
        };
        // As the engine runs: 30 frames fill the delay, then one read per
        // push; adapting once 30 reads are made.
        while (pushed < 30) push_both();
        for (int step = 0; step < 40; ++step) {
            read_both();
            push_both();
        }
        for (int n = 0; n < c.drained; ++n) read_both();
        const uint32_t pending = uint32_t(30 - c.drained);
        moved.state.frames_written = static_cast<int32_t>(c.written_at);
        moved.state.frames_read = static_cast<int32_t>(c.written_at - pending);
        // Through the limit and well past it.
        while (pushed < frames.size() && !HasFatalFailure()) {
            read_both();
            push_both();
        }
        EXPECT_EQ(static_cast<uint32_t>(moved.state.frames_written) - static_cast<uint32_t>(moved.state.frames_read),
                  pending);
        EXPECT_EQ(static_cast<uint32_t>(moved.state.frames_written), c.written_at + uint32_t(frames.size() - 70));
    }
}

// ---- Statistics of the first 30 frames -------------------------------------

TEST(NormaliserStatistics, EnergyTermIsDividedByFourOnEntry) {
    Normaliser n;
    Frame f{};
    f[12] = -7;
    f[11] = -7;
    n.Push(f);
    EXPECT_EQ(n.state.delay_ring[0][12], -2);  // arithmetic shift: floor(-7 / 4)
    EXPECT_EQ(n.state.delay_ring[0][11], -7);
    EXPECT_EQ(n.state.sum[12], -2);
}

TEST(NormaliserStatistics, FirstThirtyFramesFixMeansDeviationsAndExtremes) {
    Normaliser n;
    std::vector<Frame> frames = RandomFrames(4, 30, 3000);
    for (Frame& f : frames) f[20] = -321;  // constant: deviation at its floor
    for (const Frame& f : frames) n.Push(f);
    for (int d = 0; d < FEATURE_DIMENSION; ++d) {
        int64_t sum = 0, sum_sq = 0;
        int16_t lo = 32767, hi = -32768;
        for (const Frame& f : frames) {
            const int16_t x = d == 12 ? static_cast<int16_t>(f[d] >> 2) : f[d];
            sum += x;
            sum_sq += int64_t{x} * x;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        const int64_t mean = sum / 30;
        EXPECT_EQ(n.state.mean_q16[d], mean * 65536) << d;
        EXPECT_EQ(n.state.range_mean_q16[d], mean * 65536) << d;
        EXPECT_EQ(n.state.minimum[d], lo) << d;
        EXPECT_EQ(n.state.maximum[d], hi) << d;
        const double sigma = std::sqrt(static_cast<double>(sum_sq / 30 - mean * mean));
        EXPECT_NEAR(n.state.deviation[d], std::max(6553.0, 256.0 * sigma), 0.003 * 256.0 * sigma + 1.0) << d;
    }
    EXPECT_EQ(n.state.deviation[20], 6553);
}

// A dimension constant over the first 30 frames has deviation 6553, so one
// unit away from its mean reads as 2048 * 256 / 6553, about 80.
TEST(NormaliserStatistics, ConstantDimensionUsesTheDeviationFloor) {
    Normaliser n;
    std::vector<Frame> frames(30, Frame{});
    for (Frame& f : frames) f[3] = 500;
    frames[0][3] = 501;  // read first, unsmoothed; the mean stays 500
    for (const Frame& f : frames) n.Push(f);
    Frame out{};
    ASSERT_EQ(n.Read(NORMALIZER_KIND_MEAN_VARIANCE, &out), NORMALIZER_OK);
    EXPECT_EQ(n.state.deviation[3], 6553);
    EXPECT_NEAR(out[3], 2048.0 * 256.0 / 6553.0, 1.0);
    EXPECT_EQ(out[4], 0);
}

// ---- Smoothing ----------------------------------------------------------

// The statistics depend only on which 30 frames came first, not their order,
// so a second normaliser fed the fifth frame first gives its unsmoothed value.
TEST(NormaliserSmoothing, FirstFourReadsAreUnsmoothedAndTheFifthAveragesFive) {
    const std::vector<Frame> frames = RandomFrames(5, 30, 4000);
    std::vector<Frame> fifth_first{frames[4], frames[0], frames[1], frames[2], frames[3]};
    fifth_first.insert(fifth_first.end(), frames.begin() + 5, frames.end());
    for (int kind : {0, 1}) {
        Normaliser a, b;
        for (int i = 0; i < 30; ++i) {
            a.Push(frames[i]);
            b.Push(fifth_first[i]);
        }
        std::vector<Frame> fresh;
        for (int i = 0; i < 4; ++i) {
            Frame out{};
            ASSERT_EQ(a.Read(kind, &out), NORMALIZER_OK);
            EXPECT_EQ(out, a.Fresh(kind)) << "read " << i;
            fresh.push_back(out);
            FeatureNormalizerAdvance(&a.state);
        }
        Frame fifth_alone{};
        ASSERT_EQ(b.Read(kind, &fifth_alone), NORMALIZER_OK);
        fresh.push_back(fifth_alone);
        Frame smoothed{};
        ASSERT_EQ(a.Read(kind, &smoothed), NORMALIZER_OK);
        EXPECT_EQ(a.Fresh(kind), fifth_alone);
        for (int d = 0; d < FEATURE_DIMENSION; ++d) {
            int32_t sum = 0;
            for (const Frame& f : fresh) sum += f[d];
            EXPECT_EQ(smoothed[d], static_cast<int16_t>(sum / 5)) << "kind " << kind << " value " << d;
        }
    }
}

// ---- Adaptation -------------------------------------------------------------

TEST(NormaliserAdaptation, BeginsWithTheThirtyFirstReadNotTheThirtyFirstPush) {
    Normaliser n;
    const std::vector<Frame> frames = RandomFrames(6, 60);
    for (const Frame& f : frames) n.Push(f);
    const int32_t mean_before = n.state.mean_q16[9];
    const int32_t range_mean_before = n.state.range_mean_q16[9];
    Frame out{};
    for (int i = 0; i < 30; ++i) {
        n.Read(0, &out);
        n.Read(1, &out);
        ASSERT_EQ(n.state.mean_q16[9], mean_before) << i;
        ASSERT_EQ(n.state.range_mean_q16[9], range_mean_before) << i;
        ASSERT_EQ(n.state.running_maximum_q16[9], fx::MIN_32) << i;
        FeatureNormalizerAdvance(&n.state);
    }
    EXPECT_EQ(n.state.adapting, 1);
    n.Read(0, &out);
    EXPECT_NE(n.state.mean_q16[9], mean_before);
    EXPECT_EQ(n.state.range_mean_q16[9], range_mean_before);  // each kind adapts on its own read
    n.Read(1, &out);
    EXPECT_NE(n.state.range_mean_q16[9], range_mean_before);
    EXPECT_NE(n.state.running_maximum_q16[9], fx::MIN_32);
}

// Kind 1: a new extreme replaces the stored one; otherwise the envelopes relax
// toward the signal by |envelope| * decay per read.
TEST(NormaliserAdaptation, MinMaxEnvelopesTakeNewExtremesAndRelax) {
    const int32_t decay = 1 << 27;  // 1/16
    Normaliser n(decay);
    std::vector<Frame> frames(60, Frame{});
    for (int i = 0; i < 30; ++i) frames[i][0] = static_cast<int16_t>(i % 2 ? 100 : -100);  // min -100, max 100
    frames[30][0] = 150;  // a new maximum at the first adapting read
    for (int i = 31; i < 60; ++i) frames[i][0] = 0;
    for (const Frame& f : frames) n.Push(f);
    Frame out{};
    for (int i = 0; i < 30; ++i) {
        n.Read(1, &out);
        FeatureNormalizerAdvance(&n.state);
    }
    n.Read(1, &out);
    EXPECT_EQ(n.state.maximum[0], 150);
    EXPECT_EQ(n.state.running_maximum_q16[0], 150 * 65536);
    EXPECT_EQ(n.state.minimum[0], -100);
    // The minimum envelope was set from the stored minimum, then relaxed upwards.
    EXPECT_EQ(n.state.running_minimum_q16[0], -100 * 65536 + (100 * 65536) / 16);
    FeatureNormalizerAdvance(&n.state);
    n.Read(1, &out);
    EXPECT_EQ(n.state.running_maximum_q16[0], 150 * 65536 - (150 * 65536) / 16);
    // Quiet frames: both envelopes relax toward 0 by 1/16 a read.
    for (int i = 0; i < 27; ++i) {
        FeatureNormalizerAdvance(&n.state);
        n.Read(1, &out);
    }
    EXPECT_GE(n.state.running_minimum_q16[0], -100 * 65536 / 5);
    EXPECT_LE(n.state.running_maximum_q16[0], 150 * 65536 / 5);
}

// Kind 1 with max = min: the normalised division by zero saturates by the
// sign of x - mean, and x equal to the mean gives 0. (Statistics of real
// streams rarely meet there: the envelopes replace an extreme as soon as a
// frame differs, so the stored extremes are set by hand.)
TEST(NormaliserAdaptation, ZeroRangeSaturatesBySign) {
    Normaliser n;
    Frame frame{};
    frame[0] = 10;
    frame[1] = 10;
    frame[2] = 10;
    for (int i = 0; i < 30; ++i) n.Push(frame);
    for (int d = 0; d < 3; ++d) n.state.minimum[d] = n.state.maximum[d] = 10;
    n.state.range_mean_q16[0] = 9 * 65536;   // x above the mean
    n.state.range_mean_q16[1] = 11 * 65536;  // below
    n.state.range_mean_q16[2] = 10 * 65536;  // equal
    Frame out{};
    ASSERT_EQ(n.Read(1, &out), NORMALIZER_OK);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 0);
}

// ---- Mean/variance normalisation of speech features ------------------------

// The same statistics in double precision. The statistics of the first 30
// frames are whole numbers by definition (truncated means of x and x^2);
// after that the means follow the per-read exponential updates with the
// stored Q15 weights, and the deviation uses the whole part of the mean:
// sigma^2 = mean of squares - floor(mean)^2, floored at 0.1 of a neper.
// The fixed updates floor once or twice per read, which leaves the running
// mean within 20/65536 and the mean of squares within 40 of these values; so
// the model gives the interval of outputs over those offsets, within which
// the fixed output must lie up to the square root (0.26 %), the normalised
// division (about 13 bits) and its own rounding.
class DoubleMeanVariance {
public:
    void Push(const Frame& raw) {
        Frame x = raw;
        x[12] = static_cast<int16_t>(x[12] >> 2);
        frames_.push_back(x);
        if (frames_.size() == 30) {
            for (int d = 0; d < FEATURE_DIMENSION; ++d) {
                int64_t s = 0, q = 0;
                for (const Frame& f : frames_) {
                    s += f[d];
                    q += int64_t{f[d]} * f[d];
                }
                mean_q16_[d] = static_cast<double>(s / 30) * 65536.0;
                mean_sq_[d] = static_cast<double>(q / 30);
            }
        }
    }
    // The interval of normalised (unsmoothed) values of frame `index`,
    // adapting from the 31st read on.
    std::array<std::array<double, 2>, FEATURE_DIMENSION> Read(size_t index) {
        const Frame& v = frames_[index];
        const bool adapted = index >= 30;
        std::array<std::array<double, 2>, FEATURE_DIMENSION> out{};
        for (int d = 0; d < FEATURE_DIMENSION; ++d) {
            if (adapted) {
                mean_q16_[d] = mean_q16_[d] * 31129.0 / 32768.0 + v[d] * 1638.0 * 2.0;
                mean_sq_[d] = mean_sq_[d] * 31129.0 / 32768.0 + static_cast<double>(v[d]) * v[d] * 1638.0 / 32768.0;
            }
            const double mean_slack = adapted ? 20.0 : 0.0;
            const double sq_slack = adapted ? 40.0 : 0.0;
            double lo = 1e300, hi = -1e300;
            for (double dm : {-mean_slack, mean_slack}) {
                const double m = std::floor((mean_q16_[d] + dm) / 65536.0);
                for (double dq : {-sq_slack, sq_slack}) {
                    const double var = std::max(0.0, mean_sq_[d] + dq - m * m);
                    const double sigma = std::max(6553.0 / 256.0, std::sqrt(var));
                    const double value = 2048.0 * (v[d] - m) / sigma;
                    lo = std::min(lo, value);
                    hi = std::max(hi, value);
                }
            }
            out[d] = {lo, hi};
        }
        return out;
    }

private:
    std::vector<Frame> frames_;
    std::array<double, FEATURE_DIMENSION> mean_q16_{};
    std::array<double, FEATURE_DIMENSION> mean_sq_{};
};

std::vector<Frame> SpeechFeatures() {
    // A synthetic vowel-like stream: harmonics with moving formants in noise.
    std::vector<int16_t> audio(16000 * 3);
    std::mt19937 rng(8);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (size_t i = 0; i < audio.size(); ++i) {
        const double t = i / 16000.0;
        const double f0 = 120.0 + 30.0 * std::sin(2.0 * 3.14159 * 0.7 * t);
        double s = 0.0;
        for (int h = 1; h < 30; ++h) {
            const double f = f0 * h;
            const double formant = std::exp(-std::pow((f - 700.0 - 300.0 * std::sin(3.0 * t)) / 250.0, 2.0)) +
                                   0.5 * std::exp(-std::pow((f - 1800.0) / 300.0, 2.0));
            s += 6000.0 * formant * std::sin(2.0 * 3.14159 * f * t);
        }
        audio[i] = static_cast<int16_t>(std::clamp(s + noise(rng), -32768.0, 32767.0));
    }
    return kxtest::RawFeatureFrames(audio.data(), audio.size());
}

TEST(NormaliserAccuracy, MeanVarianceMatchesTheDoubleModelOnSpeechFeatures) {
    const std::vector<Frame> features = SpeechFeatures();
    ASSERT_GT(features.size(), 200u);
    Normaliser n;
    DoubleMeanVariance model;
    size_t read = 0;
    double sum_error = 0.0;
    int values = 0;
    for (const Frame& f : features) {
        n.Push(f);
        model.Push(f);
        if (FeatureNormalizerReady(&n.state) != NORMALIZER_OK) continue;
        Frame out{};
        ASSERT_EQ(n.Read(0, &out), NORMALIZER_OK);
        const auto want = model.Read(read);
        const Frame fresh = n.Fresh(0);
        for (int d = 0; d < FEATURE_DIMENSION; ++d) {
            const double lo = std::clamp(want[d][0], -32768.0, 32767.0);
            const double hi = std::clamp(want[d][1], -32768.0, 32767.0);
            const double slack = 0.004 * std::max(std::fabs(lo), std::fabs(hi)) + 2.0;
            ASSERT_GE(fresh[d], lo - slack) << "frame " << read << " value " << d << " hi " << hi;
            ASSERT_LE(fresh[d], hi + slack) << "frame " << read << " value " << d << " lo " << lo;
            sum_error += std::fabs(fresh[d] - 0.5 * (lo + hi));
            ++values;
        }
        FeatureNormalizerAdvance(&n.state);
        ++read;
    }
    EXPECT_GT(read, 150u);
    RecordProperty("mean_error_q11", std::to_string(sum_error / values));
}

}  // namespace
