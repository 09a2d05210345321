// FeatureExtractor: working-buffer layout, statuses, warm-up, the delta ring
// against a direct regression, and behaviour at the signal's extremes.
#include "engine/frontend/feature_extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/frontend/mel_cepstrum.h"
#include "tests/frontend/front_end_fixture.h"
#include "tests/frontend/speech_recordings.h"

namespace {

using frontend_test::FrontEnd;
using frontend_test::StaticsOnlyConfig;

// Samples are spaced for a 16 kHz rate, so hz = 1000 repeats after 16 samples. The amplitude is
// not clamped here, so callers must keep it within the int16 range.
std::vector<int16_t> Tone(double hz, double amplitude, size_t count) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * i / 16000.0)));
    return out;
}

// Both ends of the distribution are inclusive, so amplitude 32768 could draw +32768, which int16
// cannot hold; the clamp turns that into 32767. The generator is seeded by the caller, so a given
// build gets the same signal on each run.
std::vector<int16_t> Noise(uint32_t seed, int amplitude, size_t count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-amplitude, amplitude);
    std::vector<int16_t> out(count);
    for (int16_t& s : out) s = static_cast<int16_t>(std::clamp(dist(rng), -32768, 32767));
    return out;
}

// ---- Working-buffer layout ----------------------------------------------

struct BlockRow {
    const char* name;
    FeatureConfig config;
    // Expected size of each block, in the order in which the blocks follow one another in the
    // working buffer.
    uint32_t bytes[FEATURE_BLOCK_COUNT];
    uint32_t total;
};

// Fields other than these three, the hop among them, keep their standard values. Nothing is
// checked here, so tests can also use it to build layouts that must be refused.
FeatureConfig WithFrame(int16_t frame_length, uint8_t deltas, int16_t dimension) {
    FeatureConfig c = FeatureStandardConfig();
    c.frame_length = frame_length;
    c.delta_flag = deltas;
    c.dimension = dimension;
    return c;
}

// Sizes are rounded up to whole 8-byte words. A frame of 401 samples takes 802 bytes and is given
// 808; 39 values take 78 bytes and are given 80, and 13 values take 26 and are given 32. With
// deltas on, the last block is 560 bytes, seven times that 80. The standard row adds up as 960 +
// 4096 + 4112 + 1024 + 88 + 560 = 10840.
TEST(FeatureLayout, BlockSizesPerConfiguration) {
    const BlockRow rows[] = {
        {"standard", FeatureStandardConfig(), {960, 4096, 4112, 1024, 88, 560}, 10840},
        {"deltas off, 39 values", WithFrame(480, 0, 39), {960, 4096, 4112, 1024, 88, 80}, 10360},
        {"deltas off, 13 values", WithFrame(480, 0, 13), {960, 4096, 4112, 1024, 88, 32}, 10312},
        {"frame 320", WithFrame(320, 0, 13), {640, 4096, 4112, 1024, 88, 32}, 9992},
        {"frame 401 rounds up to 8 bytes", WithFrame(401, 1, 39), {808, 4096, 4112, 1024, 88, 560}, 10688},
    };
    for (const BlockRow& row : rows) {
        uint32_t total = 0;
        for (int b = 0; b < FEATURE_BLOCK_COUNT; ++b) {
            uint32_t bytes = 0;
            ASSERT_EQ(FeatureGetBlockSize(&row.config, b, &bytes), FEATURE_OK) << row.name;
            EXPECT_EQ(bytes, row.bytes[b]) << row.name << " block " << b;
            // Blocks lie end to end, so one size that is not a multiple of 8 would misalign the
            // blocks after it.
            EXPECT_EQ(bytes % 8, 0u) << row.name << " block " << b;
        }
        ASSERT_EQ(FeatureGetBufferSize(&row.config, &total), FEATURE_OK);
        EXPECT_EQ(total, row.total) << row.name;
    }
}

TEST(FeatureLayout, SizingErrors) {
    const FeatureConfig config = FeatureStandardConfig();
    // An arbitrary marker: the failing calls below must leave the output untouched, which is
    // checked halfway and again at the end.
    uint32_t bytes = 123;
    EXPECT_EQ(FeatureGetBlockSize(nullptr, 0, &bytes), FEATURE_MISSING_ARGUMENT);
    EXPECT_EQ(FeatureGetBlockSize(&config, -1, &bytes), FEATURE_BLOCK_OUT_OF_RANGE);
    // Valid block indices run from 0 to 5, so -1 and 6 are the nearest values outside on either
    // side.
    EXPECT_EQ(FeatureGetBlockSize(&config, 6, &bytes), FEATURE_BLOCK_OUT_OF_RANGE);
    EXPECT_EQ(FeatureGetBufferSize(nullptr, &bytes), FEATURE_MISSING_ARGUMENT);
    EXPECT_EQ(bytes, 123u);
    const FeatureConfig negative = WithFrame(-480, 1, 39);
    EXPECT_EQ(FeatureGetBufferSize(&negative, &bytes), FEATURE_UNSUPPORTED_FRAME);
    const FeatureConfig no_values = WithFrame(480, 1, 0);
    EXPECT_EQ(FeatureGetBlockSize(&no_values, 5, &bytes), FEATURE_UNSUPPORTED_FRAME);
    // 32767 values take 65534 bytes, which round up to 65536 and no longer fit in 16 bits. The
    // layout has to be refused, not sized from a wrapped number.
    const FeatureConfig stride_overflow = WithFrame(480, 1, 32767);
    EXPECT_EQ(FeatureGetBufferSize(&stride_overflow, &bytes), FEATURE_UNSUPPORTED_FRAME);
    FeatureExtractor state{};
    // 2000 words are the 16000 bytes passed below, aligned and larger than the standard layout
    // needs, so the refusal is about the layout and not about a missing buffer.
    std::vector<uint64_t> buffer(2000);
    EXPECT_EQ(FeatureInit(&state, &stride_overflow, buffer.data(), 16000), FEATURE_UNSUPPORTED_FRAME);
    EXPECT_EQ(bytes, 123u);
}

TEST(FeatureLayout, InitRejectsMissingOrShortOrMisalignedBuffers) {
    const FeatureConfig config = FeatureStandardConfig();
    // The uint64_t elements give 8-byte alignment. The two spare words keep the range that starts
    // 4 bytes in within the storage, so alignment is the one thing wrong with that call.
    std::vector<uint64_t> buffer(10840 / 8 + 2);
    FeatureExtractor state{};
    EXPECT_EQ(FeatureInit(nullptr, &config, buffer.data(), 10840), FEATURE_MISSING_ARGUMENT);
    EXPECT_EQ(FeatureInit(&state, nullptr, buffer.data(), 10840), FEATURE_MISSING_ARGUMENT);
    EXPECT_EQ(FeatureInit(&state, &config, nullptr, 10840), FEATURE_MISSING_ARGUMENT);
    // One byte less than the required 10840; the exact size is accepted below.
    EXPECT_EQ(FeatureInit(&state, &config, buffer.data(), 10839), FEATURE_MISSING_ARGUMENT);
    EXPECT_EQ(FeatureInit(&state, &config, reinterpret_cast<uint8_t*>(buffer.data()) + 4, 10840),
              FEATURE_MISSING_ARGUMENT);
    EXPECT_EQ(FeatureInit(&state, &config, buffer.data(), 10840), FEATURE_OK);
    EXPECT_EQ(FeatureReset(nullptr), FEATURE_MISSING_ARGUMENT);
}

// The transform input starts at the first 2048-byte boundary strictly after
// its block's start and stays inside the block, wherever the buffer lies.
TEST(FeatureLayout, TransformInputIsAlignedInsideItsBlock) {
    const FeatureConfig config = FeatureStandardConfig();
    // Room for the largest offset, 4088, plus one whole buffer of 10840 bytes.
    std::vector<uint64_t> storage(2 * 10840 / 8 + 600);
    // Steps of 8 over 4096 bytes visit each permitted position relative to a 2048-byte boundary,
    // twice over.
    for (size_t offset = 0; offset < 4096; offset += 8) {
        uint8_t* base = reinterpret_cast<uint8_t*>(storage.data()) + offset;
        FeatureExtractor state{};
        ASSERT_EQ(FeatureInit(&state, &config, base, 10840), FEATURE_OK);
        // The first block is 960 bytes long, so the transform block begins there.
        const uintptr_t block = reinterpret_cast<uintptr_t>(base + 960);
        const uintptr_t transform = reinterpret_cast<uintptr_t>(state.transform);
        ASSERT_EQ(transform % 2048, 0u) << offset;
        // Strictly greater: a block that already starts on a boundary still moves on by a full
        // 2048. A block at 4096 puts the input at 6144, and its 2048 bytes end at 8192, exactly
        // the end of the block. This is the tightest case for the check on the block's end below.
        ASSERT_GT(transform, block) << offset;
        ASSERT_LE(transform - block, 2048u) << offset;
        ASSERT_LE(transform + 2048, block + 4096) << offset;
        ASSERT_EQ(reinterpret_cast<uint8_t*>(state.spectrum), base + 960 + 4096);
        // The ring is the last block, so its place is found by counting its 560 bytes back from
        // the end of the buffer.
        ASSERT_EQ(reinterpret_cast<uint8_t*>(state.ring), base + 10840 - 560);
    }
}

// ---- Statuses and warm-up ------------------------------------------------

TEST(FeatureProcessing, SixCallsWarmUpAndTheSeventhGivesTheFirstVector) {
    FrontEnd fe;
    ASSERT_EQ(fe.init_status(), FEATURE_OK);
    const std::vector<int16_t> audio = Noise(7, 3000, 160 * 20);
    for (int call = 0; call < 20; ++call) {
        std::vector<int16_t> v;
        const FeatureStatus status = fe.Process(audio.data() + 160 * call, &v);
        // A frame of 480 samples spans three hops, so frame 0 is complete at call 2. Its second
        // deltas need deltas up to frame 2, and those need statics up to frame 4, which is
        // complete at call 6. Hence six calls without a vector.
        if (call < 6) {
            EXPECT_EQ(status, FEATURE_WARMING_UP) << call;
        } else {
            EXPECT_EQ(status, FEATURE_OK) << call;
            EXPECT_EQ(v.size(), 39u);
        }
    }
}

TEST(FeatureProcessing, MissingArguments) {
    FrontEnd fe;
    const int16_t hop[160] = {};
    const int16_t* features = nullptr;
    EXPECT_EQ(FeatureProcess(nullptr, hop, &features), FEATURE_MISSING_ARGUMENT);
    EXPECT_EQ(FeatureProcess(&fe.state(), nullptr, &features), FEATURE_MISSING_ARGUMENT);
    EXPECT_EQ(FeatureProcess(&fe.state(), hop, nullptr), FEATURE_MISSING_ARGUMENT);
    EXPECT_EQ(fe.state().frame_counter, -2);  // nothing consumed
}

struct UnsupportedRow {
    const char* name;
    int16_t hop;
    int16_t frame_length;
    uint8_t deltas;
    int16_t dimension;
};

// Layouts the front end cannot run give status 5 on every call, before any work.
TEST(FeatureProcessing, UnsupportedLayoutsGiveStatusFiveOnEveryCall) {
    // A frame of 400 is two and a half hops of 160. A frame of 320 does run with deltas off, as
    // the next test shows, but not with them on. The last two rows fall short of the 39 values
    // needed with deltas and the 13 needed without.
    const UnsupportedRow rows[] = {
        {"frame 400, hop 160", 160, 400, 1, 39},
        {"frame 400 without deltas", 160, 400, 0, 13},
        {"frame 320 with deltas", 160, 320, 1, 39},
        {"hop above the frame", 500, 480, 0, 13},
        {"hop 0", 0, 480, 0, 13},
        {"too few values for deltas", 160, 480, 1, 20},
        {"too few values for the statics", 160, 480, 0, 12},
    };
    // 500 samples cover the longest hop in the table, so even that row is handed a full hop of
    // input.
    const std::vector<int16_t> audio = Noise(3, 1000, 500);
    for (const UnsupportedRow& row : rows) {
        FeatureConfig config = FeatureStandardConfig();
        config.hop = row.hop;
        config.frame_length = row.frame_length;
        config.delta_flag = row.deltas;
        config.dimension = row.dimension;
        FrontEnd fe(config);
        // Initialisation accepts these layouts because their blocks can be sized; the refusal
        // comes from processing.
        ASSERT_EQ(fe.init_status(), FEATURE_OK) << row.name;
        for (int call = 0; call < 10; ++call)
            ASSERT_EQ(fe.Process(audio.data()), FEATURE_UNSUPPORTED_FRAME) << row.name << " call " << call;
        // The counter still has its initial value, so ten refused calls have not advanced the
        // stream.
        EXPECT_EQ(fe.state().frame_counter, -2) << row.name;
    }
}

TEST(FeatureProcessing, StaticsOnlyReturnsThirteenValuesFromTheFirstCall) {
    for (int16_t frame_length : {int16_t{320}, int16_t{480}}) {
        FeatureConfig config = StaticsOnlyConfig();
        config.frame_length = frame_length;
        FrontEnd fe(config);
        const std::vector<int16_t> audio = Noise(11, 5000, 160 * 4);
        std::vector<int16_t> v;
        // With deltas off there is no warm-up: the first call returns a vector although just 160
        // samples of the frame have arrived.
        EXPECT_EQ(fe.Process(audio.data(), &v), FEATURE_OK);
        EXPECT_EQ(v.size(), 13u);
    }
}

// ---- Values ---------------------------------------------------------------

TEST(FeatureValues, SilenceGivesZeroSpectrumAndZeroFeatures) {
    FrontEnd fe;
    const std::vector<int16_t> silence(160 * 12, 0);
    const std::vector<std::vector<int16_t>> vectors = fe.Run(silence);
    // Twelve hops less the six warm-up calls.
    ASSERT_EQ(vectors.size(), 6u);
    for (const auto& v : vectors)
        for (int16_t value : v) ASSERT_EQ(value, 0);
    // The state keeps the blocks of the latest frame, so this looks at the last of the silent
    // frames.
    for (int k = 0; k < 256; ++k) ASSERT_EQ(fe.state().power[k], 0);
    for (int m = 0; m < MEL_CHANNELS; ++m) ASSERT_EQ(fe.state().filterbank[m], 0);
}

TEST(FeatureValues, ChannelsBelowTheLogFloorGiveZero) {
    EXPECT_EQ(MelLogEnergy(-5), 0);
    EXPECT_EQ(MelLogEnergy(0), 0);
    EXPECT_EQ(MelLogEnergy(127), 0);
    // The floor itself still maps to 0, not just the values under it.
    EXPECT_EQ(MelLogEnergy(128), 0);
    EXPECT_EQ(MelLogEnergy(16777216), 24131);
    // Every channel below the floor: all cepstra and the energy term are 0.
    int32_t quiet[MEL_CHANNELS];
    for (int m = 0; m < MEL_CHANNELS; ++m) quiet[m] = m * 5;  // 0..105
    int16_t statics[13];
    MelCepstrumCompute(quiet, statics);
    for (int16_t s : statics) EXPECT_EQ(s, 0);
    // One channel above it changes the energy term and the cepstra.
    quiet[3] = 1 << 20;
    MelCepstrumCompute(quiet, statics);
    // Index 12 holds the energy term; the cepstra come before it.
    EXPECT_GT(statics[12], 0);
    EXPECT_NE(statics[0], 0);
}

// The transform input, step by step as defined with the saturating
// operators: x = 8 s, DC removed with the truncated mean, pre-emphasised from
// the end back with 7946 (x[0] with 246), windowed, zero padded.
std::vector<int32_t> DefinedTransformInput(const int16_t* frame, int n, const int16_t* window) {
    // 512 values are the 256 complex points of the transform, real and imaginary parts
    // interleaved. Entries from n on are never written and form the zero padding.
    std::vector<int32_t> x(512, 0);
    int32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        x[i] = frame[i] * 8;
        // The sum cannot saturate for the frame lengths used here: 480 samples of -32768 * 8 add
        // up to -125829120, well inside 32 bits.
        sum = fx::L_add(sum, x[i]);
    }
    // Integer division rounds toward zero, so a sum of -479 over 480 samples gives a mean of 0,
    // not -1.
    const int32_t mean = sum / n;
    for (int i = 0; i < n; ++i) x[i] = fx::L_sub(x[i], mean);
    // Going backwards keeps x[i - 1] at its value from before the emphasis; a forward loop would
    // feed already changed samples into the next ones. The factor is 7946 / 8192, about 0.97. The
    // product needs 64 bits: a difference near 524280 times 7946 is above 4 * 10^9.
    for (int i = n - 1; i >= 1; --i) x[i] = fx::L_sub(x[i], fx::L_saturate((int64_t{x[i - 1]} * 7946) >> 13));
    // 246 is 8192 - 7946, so the first sample is treated as if an equal one came before it. This
    // has to follow the loop, which still reads the original x[0] for x[1].
    x[0] = fx::L_saturate((int64_t{x[0]} * 246) >> 13);
    for (int i = 0; i < n; ++i) x[i] = fx::L_saturate((int64_t{x[i]} * window[i]) >> 13);
    return x;
}

TEST(FeatureValues, TransformInputFollowsTheDefinedShapingBitForBit) {
    // The recording must hold at least 8960 samples, since 8000 to 8959 are overwritten below.
    // That stretch is six whole hops, so some frames lie entirely inside the square wave and
    // others straddle its edges.
    std::vector<int16_t> audio = frontend_test::EspeakFixtures()[1].samples;
    // Extremes too: full-scale runs and steps.
    for (size_t i = 8000; i < 8960; ++i) audio[i] = (i / 7) % 2 ? int16_t{32767} : int16_t{-32768};
    for (int16_t frame_length : {int16_t{480}, int16_t{320}}) {
        FeatureConfig config = StaticsOnlyConfig();
        config.frame_length = frame_length;
        FrontEnd fe(config);
        for (size_t call = 0; 160 * (call + 1) <= audio.size(); ++call) {
            ASSERT_EQ(fe.Process(audio.data() + 160 * call), FEATURE_OK);
            // Earlier calls still have zeros from initialisation in the frame. This skips two
            // calls for a frame of 480 and one for 320.
            if (160 * (call + 1) < static_cast<size_t>(frame_length)) continue;
            // The frame is the newest frame_length samples: at call 2 with 480 it starts at 160 *
            // 3 - 480 = 0.
            const int16_t* frame = audio.data() + 160 * (call + 1) - frame_length;
            const std::vector<int32_t> want = DefinedTransformInput(frame, frame_length, config.window_q13);
            for (int k = 0; k < 256; ++k) {
                // Even samples sit in the real parts and odd ones in the imaginary parts. Reading
                // them after the call relies on the transform leaving its input intact.
                ASSERT_EQ(fe.state().transform[k].re, want[2 * k])
                    << frame_length << " call " << call << " x " << 2 * k;
                ASSERT_EQ(fe.state().transform[k].im, want[2 * k + 1]) << frame_length << " call " << call;
            }
        }
    }
}

// Identical frames give deltas and second deltas of 0 from the first vector
// on: the padding takes the frames before the first as copies of it.
TEST(FeatureValues, IdenticalFramesGiveZeroDeltasFromTheFirstVector) {
    FrontEnd fe;
    // 1 kHz: 16 samples a period, so every 160-sample hop starts in phase.
    const std::vector<std::vector<int16_t>> vectors = fe.Run(Tone(1000.0, 8000.0, 160 * 30));
    ASSERT_EQ(vectors.size(), 24u);
    for (size_t t = 0; t < vectors.size(); ++t) {
        for (int c = 0; c < 13; ++c) ASSERT_EQ(vectors[t][c], vectors[0][c]) << t << " " << c;
        for (int c = 13; c < 39; ++c) ASSERT_EQ(vectors[t][c], 0) << "frame " << t << " value " << c;
    }
    // Without this, a front end that returned nothing but zeros would pass the checks above.
    EXPECT_GT(vectors[0][12], 0);
}

// The regression written out directly, over the statics of a front end with
// deltas off, with the stream's first frame repeated twice before it.
std::vector<std::vector<int16_t>> DirectDeltas(const std::vector<std::vector<int16_t>>& statics) {
    // N statics give N - 4 vectors, because each second delta looks two deltas ahead and each of
    // those looks two frames ahead. Fewer than five frames give none.
    const int frames = static_cast<int>(statics.size());
    auto at = [&](const std::vector<std::vector<int16_t>>& s, int t, int c) {
        // Times before the stream clamp to frame 0, for statics and deltas alike. There is no
        // clamp at the far end, so callers must keep t + 2 within the rows.
        return s[static_cast<size_t>(std::max(t, 0))][static_cast<size_t>(c)];
    };
    auto regress = [&](const std::vector<std::vector<int16_t>>& s, int t, int c) {
        const int16_t a = static_cast<int16_t>(at(s, t + 2, c) - at(s, t - 2, c));
        const int16_t b = static_cast<int16_t>(at(s, t + 1, c) - at(s, t - 1, c));
        // Statics rising by 10 a frame give a = 40 and b = 20, so (80 + 20) / 10 = 10, the slope
        // per frame. At t = 0 the clamp halves this: a = 20, b = 10, result 5. The casts cut the
        // differences and the weighted sum to 16 bits before the division, which rounds toward
        // zero.
        return static_cast<int16_t>(static_cast<int16_t>(2 * a + b) / 10);
    };
    // The last two rows stay zero but are never read: the output loop stops at t + 4 < frames, so
    // it reaches at most row frames - 3.
    std::vector<std::vector<int16_t>> deltas(statics.size(), std::vector<int16_t>(13));
    for (int t = 0; t + 2 < frames; ++t)
        for (int c = 0; c < 13; ++c) deltas[static_cast<size_t>(t)][static_cast<size_t>(c)] = regress(statics, t, c);
    std::vector<std::vector<int16_t>> out;
    for (int t = 0; t + 4 < frames; ++t) {
        std::vector<int16_t> v(statics[static_cast<size_t>(t)]);
        for (int c = 0; c < 13; ++c) v.push_back(deltas[static_cast<size_t>(t)][static_cast<size_t>(c)]);
        // The same regression run over the deltas gives the second deltas, so a vector is 13
        // statics, 13 deltas and 13 second deltas.
        for (int c = 0; c < 13; ++c) v.push_back(regress(deltas, t, c));
        out.push_back(v);
    }
    return out;
}

TEST(FeatureValues, DeltaRingMatchesTheDirectRegressionOnSpeech) {
    for (const frontend_test::Recording& rec : frontend_test::EspeakFixtures()) {
        ASSERT_FALSE(rec.samples.empty()) << rec.name;
        FrontEnd with_deltas;
        FrontEnd statics_only(StaticsOnlyConfig());
        const std::vector<std::vector<int16_t>> vectors = with_deltas.Run(rec.samples);
        std::vector<std::vector<int16_t>> statics = statics_only.Run(rec.samples);
        // The statics-only front end starts on a zeroed buffer: its third
        // output is the first full frame, samples 0..479.
        statics.erase(statics.begin(), statics.begin() + 2);
        const std::vector<std::vector<int16_t>> direct = DirectDeltas(statics);
        // The counts agree by construction: H hops give H - 6 vectors with deltas, and H statics
        // less the two dropped and the four of look-ahead give H - 6 as well.
        ASSERT_EQ(vectors.size(), direct.size()) << rec.name;
        for (size_t t = 0; t < vectors.size(); ++t) ASSERT_EQ(vectors[t], direct[t]) << rec.name << " frame " << t;
    }
}

TEST(FeatureValues, ResetRestartsTheWarmUpAndReproducesTheStream) {
    const frontend_test::Recording rec = frontend_test::EspeakFixtures()[0];
    FrontEnd fe;
    const std::vector<std::vector<int16_t>> before = fe.Run(rec.samples);
    ASSERT_EQ(FeatureReset(&fe.state()), FEATURE_OK);
    EXPECT_EQ(fe.state().frame_counter, -2);
    const std::vector<std::vector<int16_t>> after = fe.Run(rec.samples);
    // Equality shows that nothing from the first pass, neither old samples nor ring contents,
    // leaks into the second.
    EXPECT_EQ(before, after);
    // A reset mid-stream: the next six calls warm up again.
    ASSERT_EQ(FeatureReset(&fe.state()), FEATURE_OK);
    for (int call = 0; call < 6; ++call) EXPECT_EQ(fe.Process(rec.samples.data() + 160 * call), FEATURE_WARMING_UP);
    // Sample 960 is where the seventh hop starts.
    EXPECT_EQ(fe.Process(rec.samples.data() + 960), FEATURE_OK);
}

// Full-scale noise drives wide channel sums past 2^31: they saturate, so the
// loudest input reads as the loudest energy, never as a wrapped quiet one.
TEST(FeatureValues, FullScaleNoiseSaturatesInsteadOfWrapping) {
    std::vector<int16_t> binary(160 * 40);
    std::mt19937 rng(5);
    for (int16_t& s : binary) s = (rng() & 1) ? int16_t{32767} : int16_t{-32768};
    FrontEnd loud;
    const std::vector<std::vector<int16_t>> loud_vectors = loud.Run(binary);
    int32_t widest = 0;
    // These are the sums of the last frame. A sum that wrapped past 2^31 could turn negative,
    // which the check on each channel would catch.
    for (int m = 0; m < MEL_CHANNELS; ++m) {
        EXPECT_GT(loud.state().filterbank[m], 0) << m;
        widest = std::max(widest, loud.state().filterbank[m]);
    }
    // Exactly 2^31 - 1, the value a saturated sum stops at.
    EXPECT_EQ(widest, 2147483647);

    std::vector<int16_t> quieter(binary);
    // Dividing by 4 keeps the sign pattern, with levels 8191 and -8192, so the two runs differ in
    // loudness and hardly in shape.
    for (int16_t& s : quieter) s = static_cast<int16_t>(s / 4);
    FrontEnd soft;
    const std::vector<std::vector<int16_t>> soft_vectors = soft.Run(quieter);
    ASSERT_EQ(loud_vectors.size(), soft_vectors.size());
    // The energy term is compared frame by frame, so a single frame whose energy wrapped would
    // show up.
    for (size_t t = 0; t < loud_vectors.size(); ++t) EXPECT_GT(loud_vectors[t][12], soft_vectors[t][12]) << t;
}

// Every value a hostile input can reach keeps the front end inside its
// blocks and its arithmetic defined (the sanitizer build checks the latter).
TEST(FeatureValues, ExtremeInputsRunClean) {
    std::vector<std::vector<int16_t>> inputs;
    // Constant rails give the largest possible sum for the mean, after which removing the mean
    // leaves a full frame at zero.
    inputs.push_back(std::vector<int16_t>(160 * 20, 32767));
    inputs.push_back(std::vector<int16_t>(160 * 20, -32768));
    // Flipping between the rails on every sample is the worst case for pre-emphasis, which then
    // adds neighbouring magnitudes and nearly doubles them.
    std::vector<int16_t> alternating(160 * 20);
    for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = (i & 1) ? int16_t{32767} : int16_t{-32768};
    inputs.push_back(alternating);
    std::vector<int16_t> clicks(160 * 20, 0);
    // A spacing of 97 does not divide the hop of 160, so the clicks fall at different places from
    // hop to hop.
    for (size_t i = 0; i < clicks.size(); i += 97) clicks[i] = -32768;
    inputs.push_back(clicks);
    for (const auto& input : inputs) {
        FrontEnd fe;
        const std::vector<std::vector<int16_t>> vectors = fe.Run(input);
        // Twenty hops less six of warm-up.
        EXPECT_EQ(vectors.size(), 14u);
    }
}

}  // namespace
