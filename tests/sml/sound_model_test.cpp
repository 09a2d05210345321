// The SoundModel object: parse statuses, its private copy, queries,
// mixtures, pair mixtures and pair thresholds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "model/model_field.h"
#include "model/sound_model.h"
#include "tests/support/model_builder.h"

namespace {

using kxtest::PokeU32;

// Drives a SoundModel through parsing, name and index queries, edits and writing, with blobs
// assembled in memory from a ModelSpec. Most tests parse the recipe below, call the public
// methods, then check the fixed-point arrays behind Handle() or compare the output of Write with
// the parsed blob byte for byte. The index arithmetic rests on this recipe: mixture 0 has one
// component and the pair's two mixtures have two each, so they occupy components 1 to 2 and 3 to
// 4. Output buffers are sized with WrittenSize before Write is called.
kxtest::ModelSpec TwoKeywordsThreeUsers() {
    kxtest::ModelSpec recipe;
    recipe.keywords = {{.name = "hello"}, {.name = "lights", .bound_to_user = true}};
    recipe.keywords[0].param_a = 0x0409;
    recipe.keywords[1].param_a = 0x0407;
    recipe.keywords[1].score_stats.mean_q20 = 3 << 20;
    recipe.users = {"ann", "bob", "cat"};
    recipe.pairs = {{.user = 1, .keyword = 0, .user_mixture = {.components = 2}, .second_mixture = {.components = 2}}};
    return recipe;
}

TEST(SoundModelObject, ParseStatuses) {
    const std::vector<uint8_t> good = kxtest::BuildModel({});
    struct Row {
        const char* name;
        std::vector<uint8_t> blob;
        SmlStatus expected;
    };
    std::vector<Row> rows;
    rows.push_back({"valid", good, SML_STATUS_SUCCESS});
    rows.push_back({"legacy version 3", kxtest::BuildLegacyModel({}), SML_STATUS_UNSUPPORTED_VERSION});
    std::vector<uint8_t> blob = good;
    // Each damaged blob starts from a fresh copy of the good one, so a row shows the effect of its
    // own change.
    PokeU32(blob, 80, 0x12345678);  // section 2 magic
    rows.push_back({"wrong section 2 magic", blob, SML_STATUS_FAILURE});
    blob = good;
    PokeU32(blob, 0, 0);
    rows.push_back({"wrong magic, version 5", blob, SML_STATUS_FAILURE});
    // This keeps the zeroed magic of the row above and changes only the version. The result moves
    // from failure to unsupported version, so a foreign version is reported even when the magic is
    // wrong too.
    PokeU32(blob, 8, 4);
    rows.push_back({"wrong magic, version 4", blob, SML_STATUS_UNSUPPORTED_VERSION});
    blob = good;
    PokeU32(blob, 8, 6);
    rows.push_back({"version 6", blob, SML_STATUS_UNSUPPORTED_VERSION});
    rows.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 100), SML_STATUS_FAILURE});
    // The version is the four bytes at offset 8, so a blob of 11 bytes ends one byte before the
    // version is complete. The answer must be a plain failure, not a verdict on a version.
    rows.push_back(
        {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 11), SML_STATUS_FAILURE});
    for (const Row& r : rows) {
        // A new object for each row keeps the result of one parse from influencing the next.
        SoundModel model;
        EXPECT_EQ(model.Parse(r.blob.data(), uint32_t(r.blob.size())), r.expected) << r.name;
    }
}

TEST(SoundModelObject, KeepsWorkingOnItsCopyAfterTheCallerFreesTheBlob) {
    SoundModel model;
    {
        auto blob = std::make_unique<std::vector<uint8_t>>(kxtest::BuildModel(TwoKeywordsThreeUsers()));
        ASSERT_EQ(model.Parse(blob->data(), uint32_t(blob->size())), SML_STATUS_SUCCESS);
        // Overwriting the bytes before they are freed matters: freed memory often keeps its old
        // contents, and a model still pointing at the blob could then pass by luck.
        std::fill(blob->begin(), blob->end(), 0xEE);
    }
    EXPECT_EQ(model.KeywordIndex("lights"), 1);
    std::vector<uint8_t> out(model.WrittenSize());
    ASSERT_EQ(model.Write(out.data(), uint32_t(out.size())), SML_STATUS_SUCCESS);
    // The original blob is gone, so the expected bytes are built again. This relies on the builder
    // giving the same bytes for the same recipe.
    EXPECT_EQ(out, kxtest::BuildModel(TwoKeywordsThreeUsers()));
}

TEST(SoundModelObject, Queries) {
    const std::vector<uint8_t> blob = kxtest::BuildModel(TwoKeywordsThreeUsers());
    SoundModel model;
    ASSERT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    EXPECT_EQ(model.KeywordCount(), 2);
    EXPECT_EQ(model.UserCount(), 3);
    EXPECT_EQ(model.PairCount(), 1);
    // This is also the exact number of values that SetPairThresholds accepts for one pair.
    EXPECT_EQ(model.UserLevelCount(), 100);
    EXPECT_EQ(model.KeywordIndex("Hello"), -1);  // case matters
    EXPECT_EQ(model.KeywordIndex(nullptr), -1);
    EXPECT_EQ(model.UserIndex("cat"), 2);
    char name[kNameBufferSize];
    EXPECT_EQ(model.UserName(1, name), SML_STATUS_SUCCESS);
    EXPECT_STREQ(name, "bob");
    // Three users have indices 0 to 2, so 3 is the first index out of range.
    EXPECT_EQ(model.UserName(3, name), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(model.KeywordTakesNoUserData(0), 0);
    // The second keyword of the recipe is the one marked bound_to_user, and it is the one that
    // answers 1 here.
    EXPECT_EQ(model.KeywordTakesNoUserData(1), 1);
    EXPECT_EQ(model.KeywordTakesNoUserData(65), 1);  // bit 65 mod 64
    EXPECT_EQ(model.LacksBackgroundMixtures(), 0);
    // The keyword comes first and the user second. The recipe's only pair is user 1 with keyword
    // 0, so (0, 1) is ordinal 0, while keyword 1 with the same user has no pair and gives -1.
    EXPECT_EQ(model.PairOrdinal(0, 1), 0);
    EXPECT_EQ(model.PairOrdinal(1, 1), -1);
    EXPECT_EQ(model.PairTrained(0, 1), 1);
    // A user index past the end counts as not trained and is not reported as an error.
    EXPECT_EQ(model.PairTrained(0, 9), 0);
    EXPECT_EQ(model.KeywordParameter(1), 0x0407);
    UserScoreStats stats;
    model.UserScoreStatistics(1, &stats);
    // The value has 20 fraction bits, so 3 << 20 stands for 3.0. It was set on keyword 1, the
    // index asked for above.
    EXPECT_EQ(UserScoreStatsMeanQ20(stats), 3 << 20);
}

TEST(SoundModelObject, LacksBackgroundMixturesOnlyWhenNoKeywordHasOne) {
    kxtest::ModelSpec recipe;
    // Only the first keyword loses its background mixture; the second keeps the one that the
    // recipe gives by default.
    recipe.keywords = {{.name = "a", .background_mixture = std::nullopt}, {.name = "b"}};
    std::vector<uint8_t> blob = kxtest::BuildModel(recipe);
    SoundModel model;
    ASSERT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    EXPECT_EQ(model.LacksBackgroundMixtures(), 0);
    recipe.keywords[1].background_mixture.reset();
    blob = kxtest::BuildModel(recipe);
    // The same object is parsed a second time, and the answer below must come from the new blob
    // alone.
    ASSERT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    EXPECT_EQ(model.LacksBackgroundMixtures(), 1);
}

TEST(SoundModelObject, MixturesRoundTripThroughRealValues) {
    const std::vector<uint8_t> blob = kxtest::BuildModel(TwoKeywordsThreeUsers());
    SoundModel model;
    ASSERT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    MixtureValues values;
    ASSERT_EQ(model.GetMixture(1, &values), SML_STATUS_SUCCESS);  // the pair's first mixture
    EXPECT_EQ(values.component_count, 2u);
    EXPECT_EQ(values.feature_dim, 39u);
    // Two components of 39 features make 78 values, packed without gaps. The stored arrays use 40
    // slots per component, so feature 5 of the second component is at 39 + 5 here but at 2 * 40 +
    // 5 in the section.
    ASSERT_EQ(values.means.size(), 78u);
    // The view is fetched once and read again after the SetMixture calls below, which works
    // because they write into the same arrays.
    const SoundModelView& v = model.Handle()->view.v5;
    // Component 1 of mixture 1 is component 2 of the section (mixture 0 has one).
    EXPECT_FLOAT_EQ(values.means[39 + 5], float(v.gmms.component_means[2 * 40 + 5] / 2048.0));
    // Stored weights are real values times 16, while means use a factor of 2048 and precisions, as
    // the edits below show, 128.
    EXPECT_FLOAT_EQ(values.weights[1], float(v.gmms.component_consts[2] / 16.0));
    // Writing the same values back changes no byte.
    ASSERT_EQ(model.SetMixture(1, values), SML_STATUS_SUCCESS);
    std::vector<uint8_t> out(model.WrittenSize());
    ASSERT_EQ(model.Write(out.data(), uint32_t(out.size())), SML_STATUS_SUCCESS);
    EXPECT_EQ(out, blob);
    // New values land with rounding and saturation, in place.
    values.means[0] = 100.0f;            // saturates at 32767
    values.precisions[0] = -0.5f / 128;  // rounds away from zero to -1
    values.weights[0] = 1.03125f;        // 16.5 rounds to 17
    ASSERT_EQ(model.SetMixture(1, values), SML_STATUS_SUCCESS);
    // The first component of mixture 1 is component 1 of the section. 100.0 times 2048 is 204800,
    // far beyond 16 bits, so the largest value is stored and the sign does not flip.
    EXPECT_EQ(v.gmms.component_means[1 * 40], 32767);
    EXPECT_EQ(v.gmms.component_precisions[1 * 40], -1);
    EXPECT_EQ(v.gmms.component_consts[1], 17);
    // Shapes and indices are checked.
    MixtureValues wrong = values;
    // The weights now hold one value while component_count still says two, so the sizes disagree
    // and the whole set is refused.
    wrong.weights.pop_back();
    EXPECT_EQ(model.SetMixture(1, wrong), SML_STATUS_FAILURE);
    EXPECT_EQ(model.GetMixture(99, &values), SML_STATUS_FAILURE);
}

TEST(SoundModelObject, PairMixtures) {
    const std::vector<uint8_t> blob = kxtest::BuildModel(TwoKeywordsThreeUsers());
    SoundModel model;
    ASSERT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    MixtureValues first, second;
    EXPECT_EQ(model.GetPairMixtures("nope", "bob", &first, &second), SML_STATUS_KEYWORD_NOT_FOUND);
    EXPECT_EQ(model.GetPairMixtures("hello", "dan", &first, &second), SML_STATUS_USER_NOT_FOUND);
    // Both names exist here; only the pair is missing. That has its own status, so a caller can
    // tell an untrained user from an unknown one.
    EXPECT_EQ(model.GetPairMixtures("hello", "ann", &first, &second), SML_STATUS_PAIR_NOT_TRAINED);
    ASSERT_EQ(model.GetPairMixtures("hello", "bob", &first, &second), SML_STATUS_SUCCESS);
    MixtureValues direct;
    ASSERT_EQ(model.GetMixture(2, &direct), SML_STATUS_SUCCESS);  // gmm_index[0]
    // The second mixture of the pair is the one found through gmm_index, so reading it by number
    // must give the same values.
    EXPECT_EQ(second.means, direct.means);

    for (float& m : first.means) m = 0.25f;
    for (float& m : second.means) m = -0.25f;
    ASSERT_EQ(model.SetPairMixtures("hello", "bob", first, second), SML_STATUS_SUCCESS);
    const SoundModelView& v = model.Handle()->view.v5;
    // 0.25 times 2048 is 512. Component 1 opens the pair's first mixture.
    EXPECT_EQ(v.gmms.component_means[1 * 40 + 3], 512);
    // The first mixture fills components 1 and 2, so the second begins at component 3.
    EXPECT_EQ(v.gmms.component_means[3 * 40 + 3], -512);

    // Trained in user_presence but without a one in gmm_presence.
    std::vector<uint16_t> presence(v.users.gmm_presence, v.users.gmm_presence + 8);
    // The table is laid out by user, then keyword, with two keywords per user: user 1 with keyword
    // 0 is element 2.
    presence[1 * 2 + 0] = 0;
    ASSERT_EQ(SoundModelSetArray(model.MutableHandle(), ModelFieldId::GmmPresence, presence.data(), 8),
              ModelStatus::Ok);
    // The names still resolve and user_presence is unchanged, so the cleared entry alone makes the
    // pair count as untrained.
    EXPECT_EQ(model.GetPairMixtures("hello", "bob", &first, &second), SML_STATUS_PAIR_NOT_TRAINED);
}

TEST(SoundModelObject, PairThresholdsScaleRoundAndSaturate) {
    const std::vector<uint8_t> blob = kxtest::BuildModel(TwoKeywordsThreeUsers());
    SoundModel model;
    ASSERT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    std::vector<float> table(100);
    // Thresholds are stored as real values times 64, so i / 64 comes back as exactly i, as row[50]
    // shows.
    for (int i = 0; i < 100; ++i) table[i] = float(i) / 64.0f;
    // 600 times 64 is 38400, which exceeds the 16-bit range on either side, so this value and the
    // next one are clamped.
    table[0] = 600.0f;
    table[1] = -600.0f;
    table[2] = 1.5f / 64;   // 1.5 rounds to 2
    table[3] = -2.5f / 64;  // -2.5 rounds to -3
    ASSERT_EQ(model.SetPairThresholds(0, table.data(), 100), SML_STATUS_SUCCESS);
    // The recipe has one pair, with ordinal 0, so its row starts at the beginning of the array.
    const int16_t* row = model.Handle()->view.v5.users.pair_thresholds;
    EXPECT_EQ(row[0], 32767);
    EXPECT_EQ(row[1], -32768);
    EXPECT_EQ(row[2], 2);
    EXPECT_EQ(row[3], -3);
    EXPECT_EQ(row[50], 50);
    // With a single pair, ordinal 1 is already out of range. The next call has a valid ordinal but
    // one value too few.
    EXPECT_EQ(model.SetPairThresholds(1, table.data(), 100), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(model.SetPairThresholds(0, table.data(), 99), SML_STATUS_BAD_ARGUMENT);
    std::vector<uint8_t> out(model.WrittenSize());
    EXPECT_EQ(model.Write(out.data(), uint32_t(out.size())), SML_STATUS_SUCCESS);
}

TEST(SoundModelObject, CopyFromIsIndependentOfTheOther) {
    const std::vector<uint8_t> blob = kxtest::BuildModel(TwoKeywordsThreeUsers());
    auto original = std::make_unique<SoundModel>();
    ASSERT_EQ(original->Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    SoundModel copy;
    ASSERT_EQ(copy.CopyFrom(*original), SML_STATUS_SUCCESS);
    // The original is destroyed before the copy is used, so anything the copy still shared with it
    // would now dangle.
    original.reset();
    MixtureValues values;
    ASSERT_EQ(copy.GetMixture(0, &values), SML_STATUS_SUCCESS);
    ASSERT_EQ(copy.SetMixture(0, values), SML_STATUS_SUCCESS);  // writes into the copy's arena
    std::vector<uint8_t> out(copy.WrittenSize());
    ASSERT_EQ(copy.Write(out.data(), uint32_t(out.size())), SML_STATUS_SUCCESS);
    EXPECT_EQ(out, blob);
}

TEST(SoundModelObject, VersionOtherThanFiveIsRefusedByEveryQuery) {
    const std::vector<uint8_t> blob = kxtest::BuildLegacyModel({});
    SoundModel model;
    // The parse is refused, yet the object remembers why: the calls below give this status and not
    // a general failure.
    ASSERT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_UNSUPPORTED_VERSION);
    char name[kNameBufferSize];
    EXPECT_EQ(model.KeywordName(0, name), SML_STATUS_UNSUPPORTED_VERSION);
    // Calls that return a number have no room for a status and answer 0. For
    // LacksBackgroundMixtures that is also a normal answer, so callers must look at the result of
    // Parse.
    EXPECT_EQ(model.KeywordCount(), 0);
    EXPECT_EQ(model.LacksBackgroundMixtures(), 0);
    MixtureValues values;
    EXPECT_EQ(model.GetMixture(0, &values), SML_STATUS_UNSUPPORTED_VERSION);
    std::vector<uint8_t> out(model.WrittenSize());
    EXPECT_EQ(model.Write(out.data(), uint32_t(out.size())), SML_STATUS_UNSUPPORTED_VERSION);
    SoundModel copy;
    // The copy is refused because of its source; the target itself was never parsed.
    EXPECT_EQ(copy.CopyFrom(model), SML_STATUS_UNSUPPORTED_VERSION);
}

}  // namespace
