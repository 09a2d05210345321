// The version-5 writer against the builder's independent bytes: the worked
// sizes, padding, and decode-then-write giving the same bytes for many
// generated shapes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/sound_model_format.h"
#include "model/sound_model_handle.h"
#include "tests/support/model_builder.h"
#include "tests/support/owned_model_handle.h"

namespace {

using kxtest::BuildModel;
using kxtest::BuildModelWithLayout;
using kxtest::ModelSpec;

using Handle = kxtest::OwnedModelHandle;

Handle Decode(const std::vector<uint8_t>& blob, ModelStatus* status) {
    Handle h(SoundModelHandleCreate());
    *status = SoundModelDecode(h.get(), blob.data(), uint32_t(blob.size()));
    return h;
}

std::vector<uint8_t> Rewrite(SoundModelHandle* h) {
    std::vector<uint8_t> out(SoundModelWrittenSize(h));
    EXPECT_EQ(SoundModelWrite(h, out.data(), uint32_t(out.size())), ModelStatus::Ok);
    return out;
}

// One keyword "hey", no users, one state of one 79-value row (shared by
// the keyword's record and its background), one record of span 1, one final
// state, no lists or checks, one background mixture of one 39-dimensional
// component.
ModelSpec WorkedExample() {
    ModelSpec recipe;
    recipe.keywords[0].name = "hey";
    recipe.keywords[0].background_uses_state = 0;
    return recipe;
}

TEST(SoundModelFormat, WorkedExampleComesOutByteForByte) {
    kxtest::BuiltModel built = BuildModelWithLayout(WorkedExample());
    const std::vector<uint8_t>& blob = built.bytes;
    ASSERT_EQ(blob.size(), 784u);
    EXPECT_EQ(kxtest::PeekU32(blob, 0), kSoundModelMagic);
    EXPECT_EQ(kxtest::PeekU32(blob, 4), 772u);  // body_size
    EXPECT_EQ(kxtest::PeekU32(blob, 8), 5u);
    const uint32_t expected_offsets[5] = {28, 68, 252, 452, 756};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kxtest::PeekU32(blob, 12 + 4 + 4 * i), expected_offsets[i]) << "section " << i + 1;
    const uint32_t expected_sizes[5] = {40, 184, 200, 304, 16};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(built.layout.section_sizes[i], expected_sizes[i]) << "section " << i + 1;
    EXPECT_EQ(KeywordStateSectionSize(1, 1, 79), 184u);
    EXPECT_EQ(UserGmmSectionSize(1, 1, 39), 200u);

    // The library's writer produces the same 784 bytes from the decoded model.
    ModelStatus status;
    Handle h = Decode(blob, &status);
    ASSERT_EQ(status, ModelStatus::Ok);
    EXPECT_EQ(SoundModelWrittenSize(h.get()), 784u);
    EXPECT_EQ(Rewrite(h.get()), blob);
}

TEST(SoundModelFormat, OneKeywordWithoutUsersHasEmptyUserArrays) {
    const std::vector<uint8_t> blob = BuildModel({});
    ModelStatus status;
    Handle h = Decode(blob, &status);
    ASSERT_EQ(status, ModelStatus::Ok);
    const SoundModelView& v = h->view.v5;
    EXPECT_EQ(v.info.user_count, 0);
    EXPECT_EQ(v.users.name_bytes, 0);
    EXPECT_EQ(v.info.pair_count, 0);
    EXPECT_EQ(v.users.gmm_presence[0], 1);  // one row of n entries: the background flag
}

TEST(SoundModelFormat, LongestNameIsStoredWithLength200AndAPaddedArea) {
    ModelSpec recipe;
    recipe.keywords[0].name = std::string(199, 'k');
    const std::vector<uint8_t> blob = BuildModel(recipe);
    ModelStatus status;
    Handle h = Decode(blob, &status);
    ASSERT_EQ(status, ModelStatus::Ok);
    EXPECT_EQ(h->view.v5.keywords.name_lengths[0], 200);
    EXPECT_EQ(h->view.v5.keywords.name_bytes, 200);
    char name[kNameBufferSize];
    ASSERT_EQ(SoundModelKeywordName(h.get(), 0, name), ModelStatus::Ok);
    EXPECT_EQ(std::string(name), std::string(199, 'k'));
}

TEST(SoundModelFormat, PaddingIsZeroAndSectionsEndOnEightBytes) {
    // Odd counts everywhere: 3 states, 3 mixtures, a 79-value row and a
    // 39-value mixture dimension, a 5-byte name.
    ModelSpec recipe;
    recipe.keywords[0].name = "abcd";
    recipe.keywords[0].acoustic_states = {{.rows = 1}, {.rows = 1}};
    recipe.users = {"u"};
    recipe.pairs = {{.user = 0, .keyword = 0}};
    kxtest::BuiltModel built = BuildModelWithLayout(recipe);
    ModelStatus status;
    Handle h = Decode(built.bytes, &status);
    ASSERT_EQ(status, ModelStatus::Ok);
    const SoundModelView& v = h->view.v5;
    ASSERT_EQ(v.states.state_count, 3);
    EXPECT_EQ(v.states.rows_per_state[3], 0u);  // pad2 entry
    ASSERT_EQ(v.gmms.gmm_count, 3);
    EXPECT_EQ(v.gmms.components_per_gmm[3], 0u);
    for (uint32_t c = 3; c < 4; ++c) EXPECT_EQ(v.gmms.component_consts[c], 0);
    EXPECT_EQ(v.states.rows[79], 0);  // the pad value of row 0
    EXPECT_EQ(v.gmms.component_means[39], 0);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(built.layout.section_sizes[i] % 8, 0u) << "section " << i + 1;
    EXPECT_EQ(Rewrite(h.get()), built.bytes);
}

// For any blob the builder makes, decoding and writing gives the same bytes.
TEST(SoundModelFormat, DecodeThenWriteGivesTheSameBytesForGeneratedModels) {
    int with_users = 0, with_pairs = 0, long_names = 0, stripped = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        const ModelSpec recipe = kxtest::RandomModelSpec(seed);
        const std::vector<uint8_t> blob = BuildModel(recipe);
        ModelStatus status;
        Handle h = Decode(blob, &status);
        ASSERT_EQ(status, ModelStatus::Ok) << "seed " << seed;
        ASSERT_EQ(SoundModelWrittenSize(h.get()), blob.size()) << "seed " << seed;
        ASSERT_EQ(Rewrite(h.get()), blob) << "seed " << seed;
        with_users += !recipe.users.empty();
        with_pairs += recipe.pairs.size() >= 2;
        for (const auto& k : recipe.keywords) {
            long_names += k.name.size() == 199;
            stripped += !k.background_mixture.has_value();
        }
    }
    // The generator covers the shapes the property is about.
    EXPECT_GT(with_users, 100);
    EXPECT_GT(with_pairs, 30);
    EXPECT_GT(long_names, 10);
    EXPECT_GT(stripped, 10);
}

TEST(SoundModelFormat, FixedPointConversionRoundsHalfAwayFromZeroAndSaturates) {
    struct Row {
        const char* name;
        double value, scale;
        int32_t expected;
    } rows[] = {
        {"half up", 0.5 / 2048, 2048, 1},      {"half down", -0.5 / 2048, 2048, -1},
        {"below half", 0.49 / 2048, 2048, 0},  {"saturates high", 600.0, 64, 32767},
        {"saturates low", -600.0, 64, -32768}, {"exact", 1.25, 128, 160},
    };
    for (const Row& r : rows) EXPECT_EQ(FixedFromRealI16(r.value, r.scale), r.expected) << r.name;
    EXPECT_EQ(FixedFromRealI32(1e12, 16), INT32_MAX);
    EXPECT_EQ(FixedFromRealI32(-1e12, 16), INT32_MIN);
    EXPECT_EQ(FixedFromRealI32(-2.5 / 16, 16), -3);
}

}  // namespace
