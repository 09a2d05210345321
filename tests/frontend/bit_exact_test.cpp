// The front end's numeric result, pinned bit for bit.
//
// The engine's models are trained against these exact features, so a faster
// kernel must not change a single bit. Each row runs a signal through the
// front end and folds every output vector, and every intermediate block of
// every frame (transform input, spectrum, power spectrum, channel sums), into
// a 64-bit FNV-1a digest; the expected digests were taken from the plain
// scalar implementation. A mismatch names the signal and every stage whose
// digest over all frames differs (the earliest such stage is where to look
// first); the digests cover whole signals, so they do not say which frame
// differs. On a mismatch the test prints this build's digests in the form of
// the table below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/frontend/feature_extractor.h"
#include "engine/frontend/fft_real_split.h"
#include "engine/frontend/mel_filterbank.h"
#include "tests/frontend/front_end_fixture.h"
#include "tests/frontend/speech_recordings.h"

namespace {

using frontend_test::FrontEnd;

class Digest {
public:
    void Add(const void* data, size_t bytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < bytes; ++i) {
            hash_ ^= p[i];
            hash_ *= 0x100000001b3ull;
        }
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

struct StageDigests {
    uint64_t transform = 0;
    uint64_t spectrum = 0;
    uint64_t power = 0;
    uint64_t filterbank = 0;
    uint64_t vectors = 0;
};

// Runs samples hop by hop and digests each stage over all frames.
StageDigests RunAndDigest(const FeatureConfig& config, const std::vector<int16_t>& samples) {
    FrontEnd fe(config);
    Digest transform, spectrum, power, filterbank, vectors;
    for (size_t pos = 0; pos + 160 <= samples.size(); pos += 160) {
        std::vector<int16_t> v;
        const FeatureStatus status = fe.Process(samples.data() + pos, &v);
        if (fe.state().frame_counter <= 0)
            continue;  // warm-up calls before the first frame leave the blocks as they were
        transform.Add(fe.state().transform, FFT_256_POINTS * sizeof(fx::Complex32));
        spectrum.Add(fe.state().spectrum, FFT_REAL_BINS * sizeof(fx::Complex32));
        power.Add(fe.state().power, MEL_POWER_BINS * sizeof(int32_t));
        filterbank.Add(fe.state().filterbank, MEL_CHANNELS * sizeof(int32_t));
        if (status == FEATURE_OK) vectors.Add(v.data(), v.size() * sizeof(int16_t));
    }
    return {transform.value(), spectrum.value(), power.value(), filterbank.value(), vectors.value()};
}

std::vector<int16_t> Noise(uint32_t seed, int amplitude, size_t hops) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-amplitude, amplitude - 1);
    std::vector<int16_t> out(160 * hops);
    for (int16_t& s : out) s = static_cast<int16_t>(dist(rng));
    return out;
}

// Every kind of frame the kernels treat differently: silence, near-silence,
// speech, loud speech, full-scale noise that saturates the power spectrum and
// the channel sums, and square waves at the rails.
std::vector<frontend_test::Recording> Signals() {
    std::vector<frontend_test::Recording> rows = frontend_test::CommittedSpeech();
    const size_t speech_rows = rows.size();
    for (size_t i = 0; i < speech_rows; ++i) {
        frontend_test::Recording loud{rows[i].name + " x8", rows[i].samples};
        for (int16_t& s : loud.samples) s = static_cast<int16_t>(std::max(-32768, std::min(32767, 8 * int32_t{s})));
        rows.push_back(loud);
    }
    rows.push_back({"silence", std::vector<int16_t>(160 * 30, 0)});
    rows.push_back({"noise 2", Noise(1, 2, 40)});
    rows.push_back({"noise 300", Noise(2, 300, 40)});
    rows.push_back({"noise full scale", Noise(3, 32768, 40)});
    std::vector<int16_t> square(160 * 30);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 7) & 1 ? int16_t{32767} : int16_t{-32768};
    rows.push_back({"square at the rails", square});
    return rows;
}

struct Expected {
    const char* name;
    StageDigests deltas;
    StageDigests statics_only;
};

// Taken from the scalar implementation (see the file comment).
const Expected kExpected[] = {
    {"espeak_en_us_kitchen_lights_16k.wav",
     {0x1743c2f45792ee85ull, 0x1a4bd24b0318eb61ull, 0xaf1013019c54e2ecull, 0x9eedd662f30cefb4ull,
      0x3fc209af5c41240aull},
     {0x1743c2f45792ee85ull, 0x1a4bd24b0318eb61ull, 0xaf1013019c54e2ecull, 0x9eedd662f30cefb4ull,
      0x0bd5d19b7d3378e7ull}},
    {"espeak_en_us_f3_weather_16k.wav",
     {0x0025b9e9c6563c54ull, 0xb1f8863feb19ae21ull, 0x81c5d593bff6d486ull, 0x6b6e41d165309730ull,
      0x0a4f45c689b3ceacull},
     {0x0025b9e9c6563c54ull, 0xb1f8863feb19ae21ull, 0x81c5d593bff6d486ull, 0x6b6e41d165309730ull,
      0x4a8912197b2d6c11ull}},
    {"endpoint/front_center_16k.wav",
     {0x21ada27d81096815ull, 0xdb64f4c5575d33e2ull, 0x3e2c5d56f2c7f8aaull, 0x78ffc105815f1502ull,
      0xb70b3286ec5bd4abull},
     {0x21ada27d81096815ull, 0xdb64f4c5575d33e2ull, 0x3e2c5d56f2c7f8aaull, 0x78ffc105815f1502ull,
      0xe2332d48da1a3f48ull}},
    {"endpoint/side_left_16k.wav",
     {0x971ebb1b7c02a3b6ull, 0xc3babc2f9f1099b4ull, 0x7e548a79ef1bfde3ull, 0xee15f84316e8728eull,
      0x5fc86071a785a93dull},
     {0x971ebb1b7c02a3b6ull, 0xc3babc2f9f1099b4ull, 0x7e548a79ef1bfde3ull, 0xee15f84316e8728eull,
      0x680e3dcb3ccd8bfaull}},
    {"espeak_en_us_kitchen_lights_16k.wav x8",
     {0xc134fff2fb248058ull, 0xa4a3faeb282527c6ull, 0x8aebcbafca0fc9afull, 0x8681e2374363dc60ull,
      0xa6fdcc0c116f414dull},
     {0xc134fff2fb248058ull, 0xa4a3faeb282527c6ull, 0x8aebcbafca0fc9afull, 0x8681e2374363dc60ull,
      0xfe3f2ef893fe64f3ull}},
    {"espeak_en_us_f3_weather_16k.wav x8",
     {0x3bc212810718d8fbull, 0x8d70589c32c51988ull, 0x4568ccba3489892aull, 0x2a2580fde0e89cd0ull,
      0x259ac97a6ade3870ull},
     {0x3bc212810718d8fbull, 0x8d70589c32c51988ull, 0x4568ccba3489892aull, 0x2a2580fde0e89cd0ull,
      0xafdaa56370fdc735ull}},
    {"endpoint/front_center_16k.wav x8",
     {0x0920eeedee092c0bull, 0x048e0be879b037e5ull, 0x8fd6a745826b60bfull, 0x86db3059f5c2ef36ull,
      0xb082f639621f3ea0ull},
     {0x0920eeedee092c0bull, 0x048e0be879b037e5ull, 0x8fd6a745826b60bfull, 0x86db3059f5c2ef36ull,
      0xb329115e326a68e5ull}},
    {"endpoint/side_left_16k.wav x8",
     {0x2c1cc4424d1c7ea9ull, 0x63560268934a2df1ull, 0x55c8e66194c219c2ull, 0x42d271e1495c2204ull,
      0x47f8c2cea8916907ull},
     {0x2c1cc4424d1c7ea9ull, 0x63560268934a2df1ull, 0x55c8e66194c219c2ull, 0x42d271e1495c2204ull,
      0x0d813b67a18399fdull}},
    {"silence",
     {0x969672350183a325ull, 0x4ecb6aeecb43a4a5ull, 0xe0820b281ad2e325ull, 0xbeecaa4b8122f3a5ull,
      0xc16e28a1558d9565ull},
     {0x969672350183a325ull, 0x4ecb6aeecb43a4a5ull, 0xe0820b281ad2e325ull, 0xbeecaa4b8122f3a5ull,
      0x4fd4b3fd93ad9a05ull}},
    {"noise 2",
     {0x1aea504e0f51ff03ull, 0x9cc68b7123e5e355ull, 0xc23a1883c8449561ull, 0xa2957acf15633329ull,
      0xc0114487584a5d4aull},
     {0x1aea504e0f51ff03ull, 0x9cc68b7123e5e355ull, 0xc23a1883c8449561ull, 0xa2957acf15633329ull,
      0x3545ab20285a1e09ull}},
    {"noise 300",
     {0xf2f54c4e8e126c45ull, 0x9a2841f9e37cbad0ull, 0x92682b1c93e98d8aull, 0x45b0efaaffacc989ull,
      0x17e9559e485efad5ull},
     {0xf2f54c4e8e126c45ull, 0x9a2841f9e37cbad0ull, 0x92682b1c93e98d8aull, 0x45b0efaaffacc989ull,
      0xda4c0b7a3075eb44ull}},
    {"noise full scale",
     {0x4dbb75216c71751cull, 0xa803aa89c15820daull, 0x7e8846f42b67a126ull, 0xb466504ecf733deeull,
      0x462e2455077e3b0eull},
     {0x4dbb75216c71751cull, 0xa803aa89c15820daull, 0x7e8846f42b67a126ull, 0xb466504ecf733deeull,
      0x6043ca43786b0997ull}},
    {"square at the rails",
     {0x753e220be591d545ull, 0x2ad1b7e68b8eea6dull, 0x9a1cf07097b6fd05ull, 0x7a47e94a360b45cdull,
      0xcd9299c987b8bd7dull},
     {0x753e220be591d545ull, 0x2ad1b7e68b8eea6dull, 0x9a1cf07097b6fd05ull, 0x7a47e94a360b45cdull,
      0xc9b9f8b2cc4c8015ull}},
};

std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
    return text;
}

TEST(FrontEndBitExact, EveryStageMatchesThePinnedDigests) {
    const std::vector<frontend_test::Recording> signals = Signals();
    ASSERT_EQ(signals.size(), std::size(kExpected)) << "a committed recording is missing";
    std::string table;  // printed on failure, in the form of the digest file
    bool all_equal = true;
    for (size_t i = 0; i < signals.size(); ++i) {
        ASSERT_FALSE(signals[i].samples.empty()) << signals[i].name;
        const StageDigests d = RunAndDigest(FeatureStandardConfig(), signals[i].samples);
        const StageDigests s = RunAndDigest(frontend_test::StaticsOnlyConfig(), signals[i].samples);
        const Expected& want = kExpected[i];
        EXPECT_EQ(signals[i].name, want.name);
        const struct {
            const char* stage;
            uint64_t got, want;
        } stages[] = {
            {"transform input", d.transform, want.deltas.transform},
            {"spectrum", d.spectrum, want.deltas.spectrum},
            {"power", d.power, want.deltas.power},
            {"filterbank", d.filterbank, want.deltas.filterbank},
            {"vectors", d.vectors, want.deltas.vectors},
            {"statics-only vectors", s.vectors, want.statics_only.vectors},
            {"statics-only filterbank", s.filterbank, want.statics_only.filterbank},
        };
        for (const auto& stage : stages) {
            EXPECT_EQ(Hex(stage.got), Hex(stage.want)) << signals[i].name << ": " << stage.stage;
            all_equal = all_equal && stage.got == stage.want;
        }
        table += "    {\"" + signals[i].name + "\", {" + Hex(d.transform) + ", " + Hex(d.spectrum) + ", " +
                 Hex(d.power) + ", " + Hex(d.filterbank) + ", " + Hex(d.vectors) + "}, {" + Hex(s.transform) + ", " +
                 Hex(s.spectrum) + ", " + Hex(s.power) + ", " + Hex(s.filterbank) + ", " + Hex(s.vectors) + "}},\n";
    }
    if (!all_equal) std::printf("digests of this build:\n%s", table.c_str());
}

}  // namespace
