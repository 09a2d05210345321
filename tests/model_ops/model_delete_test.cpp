// Deleting pairs, users and keywords, and stripping: what goes, and that
// everything that stays keeps its contents.
#include <gtest/gtest.h>

#include "model/model_delete.h"
#include "model/model_strip.h"
#include "sml/sml.h"
#include "tests/model_ops/model_ops_fixtures.h"
#include "tests/support/model_checks.h"

namespace kxtest {
namespace {

// Three keywords, two users; ann is trained for all three, bob for "two".
ModelSpec ThreeKeywordsTwoUsers() {
    // The numbers in the pairs are positions in the users and keywords lists. The keywords have 2,
    // 3 and 4 states, so a block moved by the wrong length would show up in the comparison.
    return {.keywords = {ChainKeyword("one", 2), ChainKeyword("two", 3, true), ChainKeyword("three", 4, true)},
            .users = {"ann", "bob"},
            .pairs = {{.user = 0, .keyword = 0},
                      {.user = 0, .keyword = 1},
                      {.user = 0, .keyword = 2},
                      {.user = 1, .keyword = 1}}};
}

// The checks return an empty string when they find nothing. The two assertions come first so that
// a malformed result is reported as such and is not described; they leave only this helper, and
// the calling test goes on.
void ExpectWholeWith(const Blob& result, const ModelContent& expected) {
    ASSERT_EQ(CheckModel(result), "");
    ASSERT_EQ(CheckNoStrayParts(result), "");
    EXPECT_EQ(ContentDifference(expected, DescribeModel(result)), "");
}

TEST(DeletePair, RemovesThePairAndItsTwoMixturesOnly) {
    Blob blob = BuildModel(ThreeKeywordsTwoUsers());
    ModelContent expected = DescribeModel(blob);
    Blob result;
    // The keyword comes before the user. Naming both deletes their pair; a null in either place
    // deletes the other one as a whole.
    ASSERT_EQ(DeleteFromModel(blob, "two", "ann", &result), SML_STATUS_SUCCESS);
    expected.pairs.erase(expected.pairs.begin() + expected.FindPair("two", "ann"));
    ExpectWholeWith(result, expected);
    EXPECT_EQ(DecodedModel(result).view().gmms.gmm_count, DecodedModel(blob).view().gmms.gmm_count - 2);
}

TEST(DeletePair, TheLastPairOfAUserKeepsTheUser) {
    Blob blob = BuildModel(ThreeKeywordsTwoUsers());
    Blob result;
    // "two" is the only keyword bob is trained for, so this leaves him without pairs.
    ASSERT_EQ(DeleteFromModel(blob, "two", "bob", &result), SML_STATUS_SUCCESS);
    const ModelContent after = DescribeModel(result);
    EXPECT_EQ(after.users, (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(after.FindPair("two", "bob"), -1);
}

TEST(DeleteUser, RemovesTheUserWithAllItsPairs) {
    Blob blob = BuildModel(ThreeKeywordsTwoUsers());
    ModelContent expected = DescribeModel(blob);
    Blob result;
    ASSERT_EQ(DeleteFromModel(blob, nullptr, "ann", &result), SML_STATUS_SUCCESS);
    // The expectation is edited by hand here, independently of the deletion code: ann's three
    // pairs go, and bob's pair for "two" stays.
    std::erase_if(expected.pairs, [](const PairContent& p) { return p.user == "ann"; });
    expected.users = {"bob"};
    ExpectWholeWith(result, expected);
}

// A user bound to keyword 1 of three: deleting the user deletes keyword 1
// (its states, its extra state, its background mixture) and the user;
// keyword 2 moves to index 1 with its own mask bit.
TEST(DeleteUser, TakesTheKeywordsBoundToItAlong) {
    ModelSpec recipe = ThreeKeywordsTwoUsers();
    // Keywords 1 and 2 are both bound, but bob has a pair only for keyword 1. Keyword 2 must
    // therefore survive, which shows that the bound flag alone does not condemn a keyword.
    recipe.keywords[1].bound_to_user = true;
    recipe.keywords[2].bound_to_user = true;
    recipe.pairs = {{.user = 0, .keyword = 0}, {.user = 1, .keyword = 1}};
    Blob blob = BuildModel(recipe);
    ModelContent expected = DescribeModel(blob);
    const DecodedModel before(blob);

    Blob result;
    ASSERT_EQ(DeleteFromModel(blob, nullptr, "bob", &result), SML_STATUS_SUCCESS);
    expected.keywords.erase(expected.keywords.begin() + 1);
    // Pair 1 is bob's pair for the deleted keyword; ann's pair for keyword 0 stays.
    expected.pairs.erase(expected.pairs.begin() + 1);
    expected.users = {"ann"};
    ExpectWholeWith(result, expected);

    const DecodedModel after(result);
    // Bits 1 and 2 were set before. Removing bit 1 and moving bit 2 down gives 0b10; merely
    // clearing bit 1 would have left 0b100.
    EXPECT_EQ(after.view().keywords.no_user_training_mask, 0b10u) << "keyword 2's bit moved to bit 1";
    EXPECT_EQ(after.view().states.state_count, before.view().states.state_count - 4)
        << "three states and the extra state";
    EXPECT_EQ(after.view().gmms.gmm_count, before.view().gmms.gmm_count - 3) << "background and the pair's two";
}

TEST(DeleteUser, BoundToTheOnlyKeywordIsRefused) {
    // Deleting bob would take this keyword along and leave a model without keywords, so the
    // refusal for the last keyword has to come through the user deletion too.
    KeywordSpec bound{.name = "only"};
    bound.bound_to_user = true;
    Blob result;
    EXPECT_EQ(DeleteFromModel(BuildModel({.keywords = {bound}, .users = {"bob"}, .pairs = {{.user = 0, .keyword = 0}}}),
                              nullptr, "bob", &result),
              SML_STATUS_ONLY_KEYWORD);
}

TEST(DeleteKeyword, EveryRemainingRecordKeepsItsStateRowsAndDurationBlock) {
    // Deleting the first, middle and last keyword covers records that all move, that partly move
    // and that do not move at all.
    for (int deleted = 0; deleted < 3; ++deleted) {
        SCOPED_TRACE(deleted);
        Blob blob = BuildModel(ThreeKeywordsTwoUsers());
        ModelContent expected = DescribeModel(blob);
        // Copied by value, because the keyword it comes from is erased from the expectation below.
        const std::string name = expected.keywords[size_t(deleted)].name;
        Blob result;
        ASSERT_EQ(DeleteFromModel(blob, name.c_str(), nullptr, &result), SML_STATUS_SUCCESS);
        std::erase_if(expected.pairs, [&](const PairContent& p) { return p.keyword == name; });
        expected.keywords.erase(expected.keywords.begin() + deleted);
        ExpectWholeWith(result, expected);
    }
}

// Keyword 0 owns the empty entry in front of link_lists; once it is gone,
// keyword 1's first list would sit at position 0, which no link can name:
// the deletion puts an empty entry in front again.
TEST(DeleteKeyword, KeepsTheFirstPredecessorListAddressable) {
    Blob blob = BuildModel({.keywords = {ChainKeyword("one", 4, true), ChainKeyword("two", 4, true)}});
    // Confirms the starting point: without an empty entry at the front, the deletion would have
    // nothing to restore and the test would prove little.
    ASSERT_EQ(DecodedModel(blob).view().keywords.link_lists[0], 0) << "the builder's empty entry";
    ModelContent expected = DescribeModel(blob);
    Blob result;
    ASSERT_EQ(DeleteFromModel(blob, "one", nullptr, &result), SML_STATUS_SUCCESS);
    expected.keywords.erase(expected.keywords.begin());
    ExpectWholeWith(result, expected);
    const DecodedModel after(result);
    EXPECT_EQ(after.view().keywords.link_lists[0], 0);
    // After the deletion, record 2 is the third record of "two". Its link must still be negative,
    // that is, still go through a predecessor list.
    EXPECT_LT(after.view().keywords.state_records[2].link, 0);
}

// An acoustic state that two keywords use stays when one of them goes.
TEST(DeleteKeyword, KeepsAnAcousticStateThatAnotherKeywordUses) {
    // Two keywords of two states each: records 0 and 1 belong to "one", records 2 and 3 to "two".
    DecodedModel shared(BuildModel({.keywords = {ChainKeyword("one", 2), ChainKeyword("two", 2)}}));
    // Keyword 1's first record uses keyword 0's first acoustic state.
    std::vector<StateRecord> records(shared.view().keywords.state_records, shared.view().keywords.state_records + 4);
    records[2].state_index = records[0].state_index;
    ASSERT_EQ(SoundModelSetArray(shared.handle, ModelFieldId::StateRecords, records.data(), 4), ModelStatus::Ok);
    Blob blob = shared.Write();
    ModelContent expected = DescribeModel(blob);
    Blob result;
    ASSERT_EQ(DeleteFromModel(blob, "one", nullptr, &result), SML_STATUS_SUCCESS);
    expected.keywords.erase(expected.keywords.begin());
    // CheckNoStrayParts is left out on purpose: redirecting record 2 left the state it used before
    // without a user, and the deletion does not clear that up.
    ASSERT_EQ(CheckModel(result), "");
    EXPECT_EQ(ContentDifference(expected, DescribeModel(result)), "");
}

// A keyword whose background state is also one of its record states loses
// that state once, and no other keyword's state with it.
TEST(DeleteKeyword, DeletesAStateItUsesTwiceOnlyOnce) {
    DecodedModel odd(BuildModel({.keywords = {ChainKeyword("one", 2), ChainKeyword("two", 2)}}));
    // One extra state per keyword, so entry 0 belongs to "one".
    std::vector<uint16_t> extra(odd.view().keywords.extra_states, odd.view().keywords.extra_states + 2);
    // Keyword 0 now names the same state in its first record and as its extra state. Deleting it
    // once per mention would hit whichever state had moved into its place.
    extra[0] = odd.view().keywords.state_records[0].state_index;
    ASSERT_EQ(SoundModelSetArray(odd.handle, ModelFieldId::ExtraStates, extra.data(), 2), ModelStatus::Ok);
    Blob blob = odd.Write();
    ModelContent expected = DescribeModel(blob);
    Blob result;
    ASSERT_EQ(DeleteFromModel(blob, "one", nullptr, &result), SML_STATUS_SUCCESS);
    expected.keywords.erase(expected.keywords.begin());
    EXPECT_EQ(ContentDifference(expected, DescribeModel(result)), "");
    // Keyword 0 used 2 states (its extra state among them); its own old
    // extra state is now unused and stays.
    EXPECT_EQ(DecodedModel(result).view().states.state_count, DecodedModel(blob).view().states.state_count - 2);
}

TEST(DeleteKeyword, RefusesARecordWhoseDurationBlockIsNotItsOwn) {
    DecodedModel odd(BuildModel({.keywords = {ChainKeyword("one", 2), ChainKeyword("two", 2)}}));
    std::vector<StateRecord> records(odd.view().keywords.state_records, odd.view().keywords.state_records + 4);
    records[3].param_index = records[0].param_index;  // keyword 1 borrows keyword 0's first block
    ASSERT_EQ(SoundModelSetArray(odd.handle, ModelFieldId::StateRecords, records.data(), 4), ModelStatus::Ok);
    // Called on the decoded model directly, so the answer is a ModelStatus. Removing keyword 0's
    // duration blocks would take away the one that record 3 now points to.
    EXPECT_EQ(ModelDeleteKeyword(odd.handle, 0), ModelStatus::Failure);
}

// A null keyword or user means that it is not named in the call; name only labels the generated
// test.
struct DeleteRefusal {
    const char* name;
    const char* keyword;
    const char* user;
    SmlStatus expected;
};

class DeleteRefusals : public ::testing::TestWithParam<DeleteRefusal> {};

TEST_P(DeleteRefusals, Status) {
    KeywordSpec bound = ChainKeyword("bound", 2);
    bound.bound_to_user = true;
    // ann is trained for both keywords, so deleting her pair with "bound" can fail only because of
    // the binding. bob has no pair at all, which provides the untrained case.
    Blob blob = BuildModel({.keywords = {ChainKeyword("one", 2), bound},
                            .users = {"ann", "bob"},
                            .pairs = {{.user = 0, .keyword = 0}, {.user = 0, .keyword = 1}}});
    Blob result;
    EXPECT_EQ(DeleteFromModel(blob, GetParam().keyword, GetParam().user, &result), GetParam().expected);
}

// The last argument names each test after its case, so a failure shows the case and not just a
// number. Googletest accepts only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteRefusals,
    ::testing::Values(DeleteRefusal{"PairOfABoundKeyword", "bound", "ann", SML_STATUS_KEYWORD_BOUND_TO_USER},
                      DeleteRefusal{"PairNotTrained", "one", "bob", SML_STATUS_PAIR_NOT_TRAINED},
                      DeleteRefusal{"UnknownKeyword", "none", "ann", SML_STATUS_KEYWORD_NOT_FOUND},
                      DeleteRefusal{"UnknownKeywordAlone", "none", nullptr, SML_STATUS_KEYWORD_NOT_FOUND},
                      DeleteRefusal{"UnknownUser", "one", "carl", SML_STATUS_USER_NOT_FOUND},
                      DeleteRefusal{"UnknownUserAlone", nullptr, "carl", SML_STATUS_USER_NOT_FOUND},
                      DeleteRefusal{"NothingNamed", nullptr, nullptr, SML_STATUS_BAD_ARGUMENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeleteKeyword, TheOnlyKeywordIsRefused) {
    Blob result;
    // The default recipe has a single keyword, "hello".
    EXPECT_EQ(DeleteFromModel(BuildModel({}), "hello", nullptr, &result), SML_STATUS_ONLY_KEYWORD);
}

TEST(DeleteFromModel, ParsesBeforeCheckingTheNames) {
    Blob result;
    // Naming nothing would give BAD_ARGUMENT on a readable model, as in the NothingNamed case.
    // Getting the version status shows that the model is parsed first.
    EXPECT_EQ(DeleteFromModel(BuildLegacyModel({.version = 4}), nullptr, nullptr, &result),
              SML_STATUS_UNSUPPORTED_VERSION);
}

TEST(DeleteMixtureAndState, RefuseAnIndexOutOfRange) {
    DecodedModel m(BuildModel({}));
    // The default model has one mixture and two states, so 1 and 2 are the first indices past the
    // end. It has no pairs either, and the pair deletion reports that with a different status.
    EXPECT_EQ(ModelDeleteMixture(m.handle, 1), ModelStatus::Failure);
    EXPECT_EQ(ModelDeleteState(m.handle, 2), ModelStatus::Failure);
    EXPECT_EQ(ModelDeletePair(m.handle, 0, 0), ModelStatus::IndexOutOfRange);
}

TEST(DeleteState, RemovesItsRowsAndRenumbersTheStatesAboveIt) {
    DecodedModel m(BuildModel({.keywords = {ChainKeyword("one", 3)}}));
    // The view is held by reference and read again after the deletion, so everything needed from
    // the old model is copied out first.
    const SoundModelView& v = m.view();
    const std::vector<StateRecord> before(v.keywords.state_records, v.keywords.state_records + 3);
    const uint16_t extra_before = v.keywords.extra_states[0];
    const uint32_t rows_before = v.states.row_count, removed_rows = v.states.rows_per_state[1];
    // Rows are 80 values wide; this keeps the very last one, which lies behind the rows to be
    // removed.
    const std::vector<int16_t> last_rows(v.states.rows + (rows_before - 1) * 80, v.states.rows + rows_before * 80);

    ASSERT_EQ(ModelDeleteState(m.handle, 1), ModelStatus::Ok);
    // Three chain states and the extra state made four.
    EXPECT_EQ(v.states.state_count, 3);
    EXPECT_EQ(v.states.row_count, rows_before - removed_rows);
    // State 2 becomes 1 and state 0 stays 0. A record that named the deleted state 1 keeps the
    // number 1, which now means the state that followed it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v.keywords.state_records[i].state_index, before[size_t(i)].state_index > 1
                                                               ? before[size_t(i)].state_index - 1
                                                               : before[size_t(i)].state_index);
    EXPECT_EQ(v.keywords.extra_states[0], extra_before > 1 ? extra_before - 1 : extra_before);
    EXPECT_EQ(
        std::vector<int16_t>(v.states.rows + (v.states.row_count - 1) * 80, v.states.rows + v.states.row_count * 80),
        last_rows)
        << "the rows behind it moved forward unchanged";
}

TEST(Strip, RemovesEveryBackgroundMixtureAndKeepsThePairs) {
    Blob blob = BuildModel(ThreeKeywordsTwoUsers());
    ModelContent expected = DescribeModel(blob);
    Blob result;
    ASSERT_EQ(StripModel(blob, &result), SML_STATUS_SUCCESS);
    for (KeywordContent& kw : expected.keywords) kw.background.reset();
    ExpectWholeWith(result, expected);
    const DecodedModel stripped(result);
    // Two mixtures for each pair, with no background left.
    EXPECT_EQ(stripped.view().gmms.gmm_count, 8) << "the four pairs' mixtures";

    Blob again;
    ASSERT_EQ(StripModel(result, &again), SML_STATUS_SUCCESS);
    // Compared as whole blobs, so this also demands that writing the model again gives the same
    // bytes.
    EXPECT_EQ(again, result) << "a second strip changes nothing";
}

// A background mixture that a pair also uses as its first mixture stays
// when the background goes (only the background entry is removed).
TEST(Strip, KeepsABackgroundMixtureThatAPairStillUses) {
    DecodedModel shared(BuildModel({.users = {"bob"}, .pairs = {{.user = 0, .keyword = 0}}}));
    // Mixtures: 0 background, 1 and 2 the pair's. Let the pair use mixture 0 first.
    const uint16_t first[] = {0};
    ASSERT_EQ(SoundModelSetArray(shared.handle, ModelFieldId::PairUserGmm, first, 1), ModelStatus::Ok);
    // With mixture 0 as the pair's first, nothing refers to mixture 1 any more. Deleting it moves
    // the pair's second mixture from 2 to 1, leaving two mixtures in all.
    ASSERT_EQ(ModelDeleteMixture(shared.handle, 1), ModelStatus::Ok);  // the now unused one
    Blob blob = shared.Write();
    ModelContent expected = DescribeModel(blob);
    // Makes sure that the edit really made background and pair share a mixture before the strip is
    // judged.
    ASSERT_EQ(expected.pairs[0].first, expected.keywords[0].background.value());

    Blob result;
    ASSERT_EQ(StripModel(blob, &result), SML_STATUS_SUCCESS);
    expected.keywords[0].background.reset();
    ASSERT_EQ(CheckModel(result), "");
    EXPECT_EQ(ContentDifference(expected, DescribeModel(result)), "");
    // Both remain: the one shared with the background and the pair's second. Deleting the
    // background's mixture outright would have left one and broken the pair.
    EXPECT_EQ(DecodedModel(result).view().gmms.gmm_count, 2);
}

// Stripping follows only the background row of gmm_presence: a model whose
// pair has no second-mixture flag (as a model written elsewhere may have)
// is still stripped.
TEST(Strip, DoesNotNeedThePairRowsToMirrorUserPresence) {
    DecodedModel odd(BuildModel({.users = {"bob"}, .pairs = {{.user = 0, .keyword = 0}}}));
    // gmm_presence [pair row, background row] = [1, 1] -> [0, 1]; gmm_index
    // loses the pair's entry.
    const uint16_t presence[] = {0, 1};
    // Entry 0 was the pair's and entry 1 the background's. The list keeps one index for each
    // presence flag that is set, so both arrays have to change together.
    const uint16_t index[] = {odd.view().users.gmm_index[1]};
    ASSERT_EQ(SoundModelSetArray(odd.handle, ModelFieldId::GmmPresence, presence, 2), ModelStatus::Ok);
    ASSERT_EQ(SoundModelSetArray(odd.handle, ModelFieldId::GmmIndex, index, 1), ModelStatus::Ok);
    Blob blob = odd.Write();
    Blob result;
    ASSERT_EQ(StripModel(blob, &result), SML_STATUS_SUCCESS);
    const DecodedModel stripped(result);
    // The only entry left was the background's, and the strip removes it.
    EXPECT_EQ(SoundModelTotals(&stripped.view()).gmm_entries, 0u);
    EXPECT_EQ(stripped.view().gmms.gmm_count, 2) << "the pair's two mixtures stay";
    // Operations on its pairs refuse it: the pair's ordinal no longer selects its second mixture.
    EXPECT_EQ(DeleteFromModel(blob, "hello", "bob", &result), SML_STATUS_FAILURE);
}

TEST(StripModel, SizeAndArguments) {
    Blob blob = BuildModel(ThreeKeywordsTwoUsers());
    SmlModelBlob in = BlobOf(blob);
    uint32_t size = 0;
    EXPECT_EQ(sml_get_stripped_model_size(nullptr, &size), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_stripped_model_size(&in, nullptr), SML_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(sml_get_stripped_model_size(&in, &size), SML_STATUS_SUCCESS);
    // Four bytes short, and filled with a pattern so that any write into it would be noticed
    // below.
    Blob smaller(size - 4, 0x5A);
    SmlModelBlob out = BlobOf(smaller);
    EXPECT_EQ(sml_strip_model(&in, &out), SML_STATUS_FAILURE);
    EXPECT_EQ(smaller, Blob(size - 4, 0x5A)) << "a buffer of another size is not touched";
    EXPECT_EQ(sml_strip_model(&in, nullptr), SML_STATUS_BAD_ARGUMENT);
    Blob legacy = BuildLegacyModel({.version = 2});
    SmlModelBlob old = BlobOf(legacy);
    // The size query has to read the model as well, so an old version is refused here and not only
    // by the strip itself.
    EXPECT_EQ(sml_get_stripped_model_size(&old, &size), SML_STATUS_UNSUPPORTED_VERSION);
}

}  // namespace
}  // namespace kxtest
