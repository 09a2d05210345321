// Merging models: what is shared, what is appended, what conflicts, and
// that the merged model holds each input's keywords and pairs by content.
#include <gtest/gtest.h>

#include "model/model_merge.h"
#include "sml/sml.h"
#include "tests/model_ops/model_ops_fixtures.h"
#include "tests/support/model_checks.h"

namespace kxtest {
namespace {

// The user's pair is on the second keyword, so a merge has to carry a keyword ordinal other than
// 0. That keyword has three states because ChainKeyword's lists option adds a second predecessor
// only from the third state on.
ModelSpec TwoKeywordsWithUser(const char* first, const char* second, const char* user) {
    return {.keywords = {ChainKeyword(first, 2), ChainKeyword(second, 3, true)},
            .users = {user},
            .pairs = {{.user = 0, .keyword = 1}}};
}

TEST(Merge, DisjointModelsGiveAsKeywordsThenBs) {
    ModelSpec a_spec = TwoKeywordsWithUser("alpha", "beta", "ann");
    ModelSpec b_spec = TwoKeywordsWithUser("gamma", "delta", "bob");
    b_spec.seed = 2;
    b_spec.score_renorm_interval = 400;
    // delta loses its background mixture while bob's pair for it stays, so the merge must also
    // carry a pair whose keyword has no background of its own.
    b_spec.keywords[1].background_mixture.reset();
    Blob a = BuildModel(a_spec), b = BuildModel(b_spec);
    const ModelContent ca = DescribeModel(a), cb = DescribeModel(b);

    Blob merged;
    ASSERT_EQ(MergeModels({a, b}, &merged), SML_STATUS_SUCCESS);
    ASSERT_EQ(CheckModel(merged), "");
    ASSERT_EQ(CheckNoStrayParts(merged), "");
    // Content refers to keywords and users by name, so B's parts can be appended as described,
    // without renumbering. ann is user 0 and bob user 1 in the merge, so A's pair precedes B's.
    ModelContent expected = ca;
    expected.keywords.insert(expected.keywords.end(), cb.keywords.begin(), cb.keywords.end());
    expected.users = {"ann", "bob"};
    expected.pairs = {ca.pairs[0], cb.pairs[0]};
    expected.settings.score_renorm_interval = 400;  // the larger of the two
    EXPECT_EQ(ContentDifference(expected, DescribeModel(merged)), "");
}

// Equal keywords are shared rather than appended, so nothing new is left, and the library reports
// that as a conflict instead of returning a copy.
TEST(Merge, AModelWithoutUsersWithItselfAddsNothing) {
    Blob a = BuildModel({.keywords = {ChainKeyword("alpha", 2), ChainKeyword("beta", 2)}});
    Blob merged;
    EXPECT_EQ(MergeModels({a, a}, &merged), SML_STATUS_MERGE_CONFLICT);
}

// A pair present in both inputs has its own status: the same self-merge gives
// SML_STATUS_MERGE_CONFLICT without users and SML_STATUS_PAIR_ALREADY_TRAINED with a trained pair.
TEST(Merge, AModelWithUsersWithItselfConflictsOnItsPairs) {
    Blob a = BuildModel(TwoKeywordsWithUser("alpha", "beta", "ann"));
    Blob merged;
    EXPECT_EQ(MergeModels({a, a}, &merged), SML_STATUS_PAIR_ALREADY_TRAINED);
}

TEST(Merge, OneNameForDifferentKeywordDataConflicts) {
    Blob base = BuildModel({.keywords = {ChainKeyword("alpha", 2)}});
    // Everything equal but one threshold value.
    ModelSpec one_off{.keywords = {ChainKeyword("alpha", 2)}};
    // The thresholds are taken from the built model and put into the spec, so entry 42 is the only
    // difference between the two keywords.
    one_off.keywords[0].thresholds = DescribeModel(base).keywords[0].thresholds;
    one_off.keywords[0].thresholds[42] += 1;
    Blob merged;
    EXPECT_EQ(MergeModels({base, BuildModel(one_off)}, &merged), SML_STATUS_MERGE_CONFLICT);
}

// Two keywords of one name that differ only behind the first row of a state,
// the first component of a mixture or the first entry of a duration block
// are different keywords: merging them is a conflict, not a silent loss of
// one of them.
TEST(Merge, ComparesEveryPartOfAKeyword) {
    ModelSpec recipe{.keywords = {ChainKeyword("alpha", 2)}};
    const Blob base = BuildModel(recipe);
    const DecodedModel decoded(base);
    // ChainKeyword gives each acoustic state two rows, here of 80 values, so the first 160 values
    // belong to state 0 and index 80 + 5 lies in its second row. A comparison that stopped after
    // one row would miss it.
    std::vector<int16_t> rows(decoded.view().states.rows, decoded.view().states.rows + 2 * 80);
    rows[80 + 5] += 1;  // second row of acoustic state 0
    std::vector<int16_t> params(decoded.view().keywords.state_params,
                                decoded.view().keywords.state_params + decoded.view().keywords.param_counts[0]);
    params.back() += 1;  // last entry of the last block

    for (int variant = 0; variant < 2; ++variant) {
        // Each round decodes the untouched base again, so only one change is in play at a time.
        DecodedModel changed(base);
        if (variant == 0) {
            // The call below replaces the entire field, so the two altered rows are laid over the
            // front of a full copy of all rows.
            std::vector<int16_t> all(changed.view().states.rows,
                                     changed.view().states.rows + changed.view().states.row_count * 80);
            std::copy(rows.begin(), rows.end(), all.begin());
            ASSERT_EQ(SoundModelSetArray(changed.handle, ModelFieldId::StateRows, all.data(), uint32_t(all.size())),
                      ModelStatus::Ok);
        } else {
            ASSERT_EQ(
                SoundModelSetArray(changed.handle, ModelFieldId::StateParams, params.data(), uint32_t(params.size())),
                ModelStatus::Ok);
        }
        Blob merged;
        EXPECT_EQ(MergeModels({base, changed.Write()}, &merged), SML_STATUS_MERGE_CONFLICT) << "variant " << variant;
    }
}

TEST(Merge, AddsTheOtherModelsUsersEvenWithoutNewPairs) {
    Blob a = BuildModel({.keywords = {ChainKeyword("alpha", 2)}});
    Blob b = BuildModel({.keywords = {ChainKeyword("alpha", 2)}, .users = {"bob"}});
    DecodedModel da(a), db(b);
    FreshHandle out;
    // da already holds alpha and db has no pairs, so bob's name is the only thing to add, and the
    // one-way merge accepts that.
    ASSERT_EQ(ModelMergeOneWay(da.handle, db.handle, out.handle), ModelStatus::Ok);
    EXPECT_EQ(DescribeModel(out.Write()).users, (std::vector<std::string>{"bob"}));
    // The other way adds nothing, so the library refuses the merge.
    Blob merged;
    EXPECT_EQ(MergeModels({a, b}, &merged), SML_STATUS_MERGE_CONFLICT);
}

TEST(Merge, SharedKeywordGainsTheOtherModelsPairs) {
    // Both hold alpha and beta; ann is trained for alpha in one model and
    // for beta in the other: the merge holds both pairs.
    ModelSpec one{.keywords = {ChainKeyword("alpha", 2), ChainKeyword("beta", 2)},
                  .users = {"ann"},
                  .pairs = {{.user = 0, .keyword = 0}}};
    ModelSpec two = one;
    // The param of 9 marks this pair, so the comparison would notice if the merge kept the pair
    // but lost its data. ann is in both models and stays a single user.
    two.pairs = {{.user = 0, .keyword = 1, .param = 9}};
    Blob a = BuildModel(one), b = BuildModel(two);
    Blob merged;
    ASSERT_EQ(MergeModels({a, b}, &merged), SML_STATUS_SUCCESS);
    ASSERT_EQ(CheckModel(merged), "");
    ASSERT_EQ(CheckNoStrayParts(merged), "");
    ModelContent expected = DescribeModel(a);
    expected.pairs.push_back(DescribeModel(b).pairs[0]);
    EXPECT_EQ(ContentDifference(expected, DescribeModel(merged)), "");
}

// Keywords keep the order of the input list, which puts gamma at index 2. In the last call alpha
// and beta still merge, yet the whole call fails because the third model brings nothing new.
TEST(Merge, AThirdModelIsFoldedIntoTheMergeOfTheFirstTwo) {
    Blob a = BuildModel({.keywords = {ChainKeyword("alpha", 2)}});
    Blob b = BuildModel({.keywords = {ChainKeyword("beta", 3, true)}});
    Blob c =
        BuildModel({.keywords = {ChainKeyword("gamma", 2)}, .users = {"cid"}, .pairs = {{.user = 0, .keyword = 0}}});
    Blob merged;
    ASSERT_EQ(MergeModels({a, b, c}, &merged), SML_STATUS_SUCCESS);
    ASSERT_EQ(CheckModel(merged), "");
    const ModelContent m = DescribeModel(merged);
    ASSERT_EQ(m.keywords.size(), 3u);
    EXPECT_EQ(m.keywords[2].name, "gamma");
    EXPECT_EQ(m.pairs.size(), 1u);
    // A third model without users whose keywords are all there adds nothing.
    EXPECT_EQ(MergeModels({a, b, BuildModel({.keywords = {ChainKeyword("beta", 3, true)}})}, &merged),
              SML_STATUS_MERGE_CONFLICT);
}

TEST(Merge, MaskBitsFollowTheirKeywords) {
    ModelSpec a_spec{.keywords = {ChainKeyword("alpha", 2), ChainKeyword("beta", 2)}};
    a_spec.keywords[1].bound_to_user = true;
    ModelSpec b_spec{.keywords = {ChainKeyword("gamma", 2), ChainKeyword("delta", 2)}};
    b_spec.keywords[0].bound_to_user = true;
    Blob merged;
    ASSERT_EQ(MergeModels({BuildModel(a_spec), BuildModel(b_spec)}, &merged), SML_STATUS_SUCCESS);
    // Bit i stands for keyword i. A's beta gives 0b0010; B's gamma is bit 0 in its own model and
    // moves up by A's two keywords to 0b0100, which makes 0b0110 together.
    EXPECT_EQ(DecodedModel(merged).view().keywords.no_user_training_mask, 0b0110u);
    b_spec.keywords[0].bound_to_user = false;
    ASSERT_EQ(MergeModels({BuildModel(a_spec), BuildModel(b_spec)}, &merged), SML_STATUS_SUCCESS);
    EXPECT_EQ(DecodedModel(merged).view().keywords.no_user_training_mask, 0b0010u)
        << "a clear bit leaves A's as they were";
}

struct IncompatibleCase {
    const char* name;
    void (*change)(ModelSpec&);
};

class MergeIncompatible : public ::testing::TestWithParam<IncompatibleCase> {};

// The two models share no keyword, user or pair, so names cannot conflict and the changed field
// alone makes the merge fail. The status is SML_STATUS_FAILURE, not the one for conflicts.
TEST_P(MergeIncompatible, IsAFailure) {
    ModelSpec a{.keywords = {ChainKeyword("alpha", 2)}};
    ModelSpec b{.keywords = {ChainKeyword("beta", 2)}, .users = {"bob"}, .pairs = {{.user = 0, .keyword = 0}}};
    GetParam().change(b);
    Blob merged;
    EXPECT_EQ(MergeModels({BuildModel(a), BuildModel(b)}, &merged), SML_STATUS_FAILURE);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeIncompatible,
                         ::testing::Values(IncompatibleCase{"ModeWord", [](ModelSpec& s) { s.mode_word = 1; }},
                                           IncompatibleCase{"NormaliserParam",
                                                            [](ModelSpec& s) { s.normaliser_param = 3; }},
                                           IncompatibleCase{"KeywordParam", [](ModelSpec& s) { s.keyword_param = 2; }},
                                           IncompatibleCase{"RowLength", [](ModelSpec& s) { s.row_length = 13; }},
                                           IncompatibleCase{"FeatureDim", [](ModelSpec& s) { s.feature_dim = 7; }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A keyword whose first predecessor list starts its part of link_lists,
// appended to a model without lists, would put that list at position 0,
// which no link can name: the appended part starts with an empty entry.
TEST(MergeOneWay, KeepsAnAppendedListAddressable) {
    Blob x = BuildModel({.keywords = {ChainKeyword("alpha", 2)}});
    // y: alpha (no lists) and beta (lists). The builder's empty entry
    // belongs to beta; hand it to alpha so beta's first list starts beta's part.
    DecodedModel y(BuildModel({.keywords = {ChainKeyword("alpha", 2), ChainKeyword("beta", 4, true)}}));
    // Position 0 must hold the empty entry, or the new counts below would hand alpha a piece of
    // beta's first list.
    ASSERT_EQ(y.view().keywords.link_lists[0], 0);
    // Only the boundary between the keywords moves: alpha counts the one empty entry and beta one
    // fewer, while link_lists and the total stay as they are. beta's part now starts with a real
    // list, which would land on position 0 if it were copied unchanged behind x's empty
    // link_lists.
    std::vector<uint16_t> link_counts = {1, uint16_t(y.view().keywords.link_counts[1] - 1)};
    ASSERT_EQ(SoundModelSetArray(y.handle, ModelFieldId::LinkCounts, link_counts.data(), 2), ModelStatus::Ok);
    Blob y_blob = y.Write();
    const ModelContent cy = DescribeModel(y_blob);

    DecodedModel dx(x), dy(y_blob);
    FreshHandle out;
    ASSERT_EQ(ModelMergeOneWay(dx.handle, dy.handle, out.handle), ModelStatus::Ok);
    const Blob merged = out.Write();
    ASSERT_EQ(CheckModel(merged), "");
    ModelContent expected = DescribeModel(x);
    // alpha counts as the same keyword in x and y although y's alpha now owns one list entry, so
    // only beta is appended. The comparison goes by content, so the extra empty entry does not
    // show.
    expected.keywords.push_back(cy.keywords[1]);
    EXPECT_EQ(ContentDifference(expected, DescribeModel(merged)), "");
}

TEST(MergeModels, ArgumentsAndSizes) {
    Blob a = BuildModel({.keywords = {ChainKeyword("alpha", 2)}});
    Blob b = BuildModel({.keywords = {ChainKeyword("beta", 2)}});
    SmlModelBlob ba = BlobOf(a), bb = BlobOf(b), empty{a.data(), 0};
    const SmlModelBlob* two[] = {&ba, &bb};
    const SmlModelBlob* with_null[] = {&ba, nullptr};
    const SmlModelBlob* with_empty[] = {&ba, &empty};
    int32_t size = 0;
    EXPECT_EQ(sml_get_merged_model_size(1, two, &size), SML_STATUS_BAD_ARGUMENT);
    // 65537 is 0x10001, whose low 16 bits are 1, so it is refused like a single model. 65538
    // leaves 2 and is accepted below with the same two-entry list.
    EXPECT_EQ(sml_get_merged_model_size(65537, two, &size), SML_STATUS_BAD_ARGUMENT) << "1 as a 16-bit count";
    EXPECT_EQ(sml_get_merged_model_size(2, nullptr, &size), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_merged_model_size(2, with_null, &size), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_merged_model_size(2, with_empty, &size), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_merged_model_size(2, two, nullptr), SML_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(sml_get_merged_model_size(65538, two, &size), SML_STATUS_SUCCESS) << "2 as a 16-bit count";

    // The output size has to match exactly: one byte too many is refused just like one too few.
    // The 0x3C fill shows that nothing was written before the refusal.
    for (int32_t wrong : {size + 1, size - 1}) {
        Blob out(size_t(wrong), 0x3C);
        SmlModelBlob out_blob = BlobOf(out);
        EXPECT_EQ(sml_merge_models(2, two, &out_blob), SML_STATUS_FAILURE);
        EXPECT_EQ(out, Blob(size_t(wrong), 0x3C)) << "untouched";
    }
    Blob out(static_cast<size_t>(size), 0);
    SmlModelBlob out_blob = BlobOf(out);
    ASSERT_EQ(sml_merge_models(2, two, &out_blob), SML_STATUS_SUCCESS);
    EXPECT_EQ(CheckModel(out), "");
    EXPECT_EQ(sml_merge_models(2, two, nullptr), SML_STATUS_BAD_ARGUMENT);

    Blob legacy = BuildLegacyModel({.version = 3});
    SmlModelBlob old = BlobOf(legacy);
    const SmlModelBlob* with_legacy[] = {&ba, &old};
    EXPECT_EQ(sml_get_merged_model_size(2, with_legacy, &size), SML_STATUS_UNSUPPORTED_VERSION);
}

TEST(MergeEquality, ComparesAcrossModels) {
    Blob a = BuildModel({.keywords = {ChainKeyword("alpha", 2), ChainKeyword("beta", 2)}});
    Blob b;  // beta alone, cut from a
    // A null user removes the whole keyword, which leaves beta as keyword 0 and its background as
    // mixture 0.
    ASSERT_EQ(DeleteFromModel(a, "alpha", nullptr, &b), SML_STATUS_SUCCESS);
    DecodedModel da(a), db(b);
    // The comparisons return 0 for equal, 1 for different and -1 for an index out of range. beta
    // is keyword 1 in da and keyword 0 in db, so equality goes by content and not by position.
    EXPECT_EQ(ModelKeywordEqual(da.handle, 1, db.handle, 0), 0);
    EXPECT_EQ(ModelKeywordEqual(da.handle, 0, db.handle, 0), 1);
    EXPECT_EQ(ModelKeywordEqual(da.handle, 2, db.handle, 0), -1);
    EXPECT_EQ(ModelStateEqual(da.handle, 0, da.handle, 0), 0);
    EXPECT_EQ(ModelStateEqual(da.handle, 0, da.handle, 99), -1);
    EXPECT_EQ(ModelMixtureEqual(da.handle, 1, db.handle, 0), 0) << "beta's background in both";
    EXPECT_EQ(ModelMixtureEqual(da.handle, 0, db.handle, 5), -1);
    EXPECT_EQ(ModelPairEqual(da.handle, 0, db.handle, 0), -1) << "no pairs";
}

}  // namespace
}  // namespace kxtest
