// The vector kernels of the user verifier give the plain loop's bits: on the
// mixtures the trainer makes and the frames the engine's front end makes of
// speech, on random tables and frames, and at the saturation edges of the
// term and of the 32-bit sum.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/verifier/user_verifier.h"
#include "engine/verifier/user_verifier_kernels.h"
#include "model/sound_model_handle.h"
#include "tests/support/keyword_trainer.h"
#include "tests/support/keyword_trainer_features.h"
#include "tests/support/synthetic_audio.h"

namespace kxtest {
namespace {

// One instruction set's kernel table, as the test parameter.
struct KernelSetParam {
    const char* name;
    const UserVerifierKernels* (*table)();
};

// Named by its instruction set in test listings.
void PrintTo(const KernelSetParam& param, std::ostream* out) { *out << param.name; }

// A user mixture bank laid out as the verifier lays it out, filled by the test.
struct Bank {
    std::vector<int32_t> consts;
    std::vector<int16_t> half_means;
    std::vector<int16_t> precisions;
    std::vector<int16_t> pairs;

    explicit Bank(uint32_t components)
        : consts(components),
          half_means(components * kUserFeatureLanes),
          precisions(components * kUserFeatureLanes),
          pairs(components * 2 * kUserFeatureLanes) {}

    void Set(uint32_t c, uint32_t d, int16_t half_mean, int16_t precision) {
        half_means[c * kUserFeatureLanes + d] = half_mean;
        precisions[c * kUserFeatureLanes + d] = precision;
        pairs[(c * kUserFeatureLanes + UserPrecisionPairSlot(d)) * 2] = precision;
        pairs[(c * kUserFeatureLanes + UserPrecisionPairSlot(d)) * 2 + 1] = 1;
    }

    UserDistanceTables Tables() const {
        return UserDistanceTables{consts.data(), half_means.data(), precisions.data(), pairs.data()};
    }
};

class UserDistanceKernels : public ::testing::TestWithParam<KernelSetParam> {
protected:
    void SetUp() override {
        kernels_ = GetParam().table();
        if (kernels_ == nullptr)
            GTEST_SKIP() << "the " << GetParam().name << " kernel is not available on this build or processor";
    }

    const UserVerifierKernels* kernels_ = nullptr;

    // Every component alone and every run begin..end (the vector kernels
    // take components four at a time and the rest one by one).
    void ExpectSameAsPortable(const Bank& bank, const std::vector<int16_t>& half_x, const std::string& where) {
        const UserDistanceTables t = bank.Tables();
        const uint32_t n = static_cast<uint32_t>(bank.consts.size());
        for (uint32_t begin = 0; begin < n; ++begin)
            for (uint32_t end = begin + 1; end <= n; ++end)
                ASSERT_EQ(UserBestDistance(*kernels_, &t, half_x.data(), begin, end),
                          UserBestDistance(UserVerifierPortableKernels(), &t, half_x.data(), begin, end))
                    << where << ", components " << begin << ".." << end - 1;
    }
};

TEST_P(UserDistanceKernels, TrainedMixturesOnSpeechFrames) {
    // Two users' pairs trained from synthetic voices; the frames are the
    // engine's normalised features of a stream with the keyword in it.
    TrainOptions options;
    options.keyword = MakeSyntheticKeyword({.seed = 3});
    options.settings.states = 8;
    options.users = {{"low", LowVoice()}, {"high", HighVoice()}};
    const TrainedModel trained = TrainKeywordModel(options);
    SoundModelHandle handle{};
    ASSERT_EQ(SoundModelDecode(&handle, trained.blob.data(), static_cast<uint32_t>(trained.blob.size())),
              ModelStatus::Ok);
    EngineModel model{};
    EngineModelFromView(&model, handle.view.v5);
    size_t size = 0;
    ASSERT_EQ(UserVerifierGetBufferSize(&model, &size), kEngineOk);
    std::vector<uint64_t> buffer(size / 8 + 1);
    const std::vector<uint8_t> sensitivities(model.pair_total, 50);
    UserVerifier verifier{};
    ASSERT_EQ(UserVerifierInit(&verifier, &model, sensitivities.data(), buffer.data(), size), kEngineOk);
    ASSERT_GT(verifier.mixture_count, 0u);

    StreamOptions stream;
    stream.seed = 11;
    stream.other_sounds = true;
    stream.utterance.voice = LowVoice();
    const std::vector<NormalisedFrame> frames =
        NormalisedFeatures(MakeKeywordStream(options.keyword, stream).samples, trained.user_kind);
    ASSERT_GT(frames.size(), 100u);
    const UserDistanceTables tables{verifier.consts, verifier.half_means, verifier.precisions,
                                    verifier.precision_pairs};
    for (size_t f = 0; f < frames.size(); ++f) {
        UserHalveFeatures(frames[f].data(), verifier.half_features);
        for (uint32_t g = 0; g < verifier.mixture_count; ++g) {
            const uint32_t begin = verifier.component_offset[g];
            const uint32_t end = verifier.component_offset[g + 1];
            if (begin == end) continue;
            ASSERT_EQ(UserBestDistance(*kernels_, &tables, verifier.half_features, begin, end),
                      UserBestDistance(UserVerifierPortableKernels(), &tables, verifier.half_features, begin, end))
                << "frame " << f << " mixture " << g;
            for (uint32_t c = begin; c < end; ++c)
                ASSERT_EQ(UserComponentDistanceWith(&verifier, c, *kernels_),
                          UserComponentDistanceWith(&verifier, c, UserVerifierPortableKernels()))
                    << "frame " << f << " component " << c;
        }
    }
}

TEST_P(UserDistanceKernels, RandomTablesAndFrames) {
    // Means, precisions and frames over the whole 16-bit range (the frame
    // set directly, so that h saturates both ways), constants over 32 bits.
    std::mt19937 random(17);
    std::uniform_int_distribution<int> any16(-32768, 32767);
    std::uniform_int_distribution<int32_t> any32(std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max());
    for (int trial = 0; trial < 40; ++trial) {
        Bank bank(9);
        for (uint32_t c = 0; c < 9; ++c) {
            bank.consts[c] = trial % 2 == 0 ? any32(random) : any16(random) * 100;
            for (uint32_t d = 0; d < uint32_t(kUserFeatureLanes); ++d)
                bank.Set(c, d, static_cast<int16_t>(trial % 3 == 0 ? any16(random) : any16(random) >> 1),
                         static_cast<int16_t>(any16(random)));
        }
        std::vector<int16_t> half_x(kUserFeatureLanes);
        for (int16_t& v : half_x) v = static_cast<int16_t>(trial % 3 == 0 ? any16(random) : any16(random) >> 1);
        ExpectSameAsPortable(bank, half_x, "trial " + std::to_string(trial));
    }
}

TEST_P(UserDistanceKernels, SaturationEdges) {
    // One edge per row on every lane of five components (so both the
    // four-at-a-time and the one-by-one paths see it), with constants that
    // make the 32-bit sum wrap.
    struct Row {
        const char* name;
        int16_t half_mean, half_x, precision;
    };
    const Row rows[] = {
        {"HighestH", 16383, -16384, 32767},            // h = 32767
        {"LowestHFromTheStep", -16384, 16383, 32767},  // h = -32767
        {"SaturatedLow", -32768, 32767, 32767},        // h saturates to -32768, h^2 = 2^30
        {"SaturatedHigh", 32767, -32768, -32768},      // h saturates to 32767
        {"MostNegativePrecision", -32768, 32767, -32768},
        {"PrecisionOne", -32768, 32767, 1},      // (2^30 * 1) >> 23 = 128
        {"PrecisionMinusOne", 12345, -321, -1},  // floors toward minus infinity
        {"ZeroPrecision", -32768, 32767, 0},
        {"TermJustSaturates", 1449, -1449, 32767},  // h = 2898: (h^2 * p) >> 23 = 32805
        {"TermJustBelow", 1448, -1448, 32767},      // h = 2896: 32760
        {"SmallH", 3, 0, 32767},
        {"ZeroH", 77, 77, -32768},
    };
    const int32_t consts[] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0, -1, 1 << 30};
    for (const Row& r : rows) {
        Bank bank(5);
        for (uint32_t c = 0; c < 5; ++c) {
            bank.consts[c] = consts[c];
            for (uint32_t d = 0; d < uint32_t(kUserFeatureLanes); ++d)
                bank.Set(c, d, r.half_mean, static_cast<int16_t>(c == 4 && d % 2 ? -r.precision - 1 : r.precision));
        }
        ExpectSameAsPortable(bank, std::vector<int16_t>(kUserFeatureLanes, r.half_x), r.name);
    }
}

TEST_P(UserDistanceKernels, EachLaneCountsOnce) {
    // A single lane with a nonzero term, lane by lane: catches a pair table
    // slot or a lane that a kernel reads twice or not at all.
    for (uint32_t lane = 0; lane < uint32_t(kUserFeatureLanes); ++lane) {
        Bank bank(6);
        for (uint32_t c = 0; c < 6; ++c)
            bank.Set(c, lane, static_cast<int16_t>(1000 * (c + 1)), static_cast<int16_t>(9000 - 3000 * c));
        std::vector<int16_t> half_x(kUserFeatureLanes, 0);
        const UserDistanceTables t = bank.Tables();
        const int32_t expected = static_cast<int32_t>((1000LL * 1000 * 9000) >> 23);
        EXPECT_EQ(UserBestDistance(UserVerifierPortableKernels(), &t, half_x.data(), 0, 1), expected);
        ExpectSameAsPortable(bank, half_x, "lane " + std::to_string(lane));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, UserDistanceKernels,
                         ::testing::Values(KernelSetParam{"SSE2", UserVerifierSse2Kernels},
                                           KernelSetParam{"AVX2", UserVerifierAvx2Kernels},
                                           KernelSetParam{"NEON", UserVerifierNeonKernels}),
                         [](const ::testing::TestParamInfo<KernelSetParam>& info) {
                             return std::string(info.param.name);
                         });

TEST(UserHalveFeatures, HalvesTheThirtyNineFeaturesAndZeroesTheLastLane) {
    // Exactly 39 features, so that a read past them shows under the sanitizer.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> any16(-32768, 32767);
    std::vector<int16_t> features(39);
    for (int16_t& v : features) v = static_cast<int16_t>(any16(random));
    features[0] = -32768;
    features[31] = -1;
    features[38] = 32767;
    int16_t half[kUserFeatureLanes];
    for (int16_t& v : half) v = 123;
    UserHalveFeatures(features.data(), half);
    for (int d = 0; d < 39; ++d) EXPECT_EQ(half[d], static_cast<int16_t>(features[d] >> 1)) << d;
    EXPECT_EQ(half[39], 0);
    // Every table's halving, which writes the 39 lanes only.
    for (const UserVerifierKernels* kernels : {&UserVerifierPortableKernels(), UserVerifierSse2Kernels(),
                                               UserVerifierAvx2Kernels(), UserVerifierNeonKernels()}) {
        if (kernels == nullptr) continue;
        for (int16_t& v : half) v = 123;
        kernels->halve_features(features.data(), half);
        for (int d = 0; d < 39; ++d)
            EXPECT_EQ(half[d], static_cast<int16_t>(features[d] >> 1)) << kernels->name << " lane " << d;
        EXPECT_EQ(half[39], 123) << kernels->name;
    }
}

TEST(UserPrecisionPairSlot, EveryLaneHasItsOwnSlot) {
    std::vector<int> seen(kUserFeatureLanes, 0);
    for (uint32_t d = 0; d < uint32_t(kUserFeatureLanes); ++d) {
        ASSERT_LT(UserPrecisionPairSlot(d), uint32_t(kUserFeatureLanes));
        ++seen[UserPrecisionPairSlot(d)];
    }
    for (int count : seen) EXPECT_EQ(count, 1);
    // The interleaving takes lanes 0-3 with 8-11, then 4-7 with 12-15.
    EXPECT_EQ(UserPrecisionPairSlot(4), 8u);
    EXPECT_EQ(UserPrecisionPairSlot(8), 4u);
    EXPECT_EQ(UserPrecisionPairSlot(35), 35u);
}

}  // namespace
}  // namespace kxtest
