// Adding users and pairs: where the new rows and mixtures go, what the
// clones hold, and the refusals.
#include <gtest/gtest.h>

#include "model/model_extend.h"
#include "model/model_merge.h"
#include "sml/sml.h"
#include "tests/model_ops/model_ops_fixtures.h"
#include "tests/support/model_checks.h"

namespace kxtest {
namespace {

// Each presence table gains one row of keyword columns for a new user. With two keywords,
// user_presence holds 1 x 2 entries, both 0 because bob has no pair yet. gmm_presence holds (1 +
// 1) x 2: bob's zeros, then the background row, which stays last and has a 1 for each keyword with
// a background mixture.
TEST(AddUser, ToAModelWithoutUsersAddsAZeroRowBeforeTheBackgroundRow) {
    DecodedModel m(BuildModel({.keywords = {{.name = "one"}, {.name = "two"}}}));
    ASSERT_EQ(ModelAddUser(m.handle, "bob"), ModelStatus::Ok);
    const SoundModelView& v = m.view();
    EXPECT_EQ(v.info.user_count, 1);
    EXPECT_EQ(v.info.pair_count, 0);
    EXPECT_EQ(Entries(v.users.user_presence, 2), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(Entries(v.users.gmm_presence, 4), (std::vector<uint16_t>{0, 0, 1, 1}));
    const Blob written = m.Write();
    EXPECT_EQ(CheckModel(written), "");
    EXPECT_EQ(DescribeModel(written).users, (std::vector<std::string>{"bob"}));
}

// The expected content is the description taken before the call with one name appended, so the
// comparison also catches a change to ann's pair, the keywords or the settings.
TEST(AddUser, AppendsAfterTheExistingNamesAndKeepsTheirPairs) {
    Blob blob = BuildModel({.keywords = {{.name = "one"}}, .users = {"ann"}, .pairs = {{.user = 0, .keyword = 0}}});
    ModelContent before = DescribeModel(blob);
    DecodedModel m(blob);
    ASSERT_EQ(ModelAddUser(m.handle, "bob"), ModelStatus::Ok);
    before.users.push_back("bob");
    EXPECT_EQ(ContentDifference(before, DescribeModel(m.Write())), "");
}

// The refusals run first because the byte comparison with the original blob holds only until a
// user is added. The final call then shows the limit from the other side: 199 bytes are accepted.
TEST(AddUser, Refusals) {
    Blob blob = BuildModel({.users = {"ann"}});
    DecodedModel m(blob);
    EXPECT_EQ(ModelAddUser(m.handle, nullptr), ModelStatus::MissingArgument);
    EXPECT_EQ(ModelAddUser(m.handle, "ann"), ModelStatus::UserExists);
    EXPECT_EQ(ModelAddUser(m.handle, std::string(200, 'x').c_str()), ModelStatus::Failure) << "a name over 199 bytes";
    EXPECT_EQ(m.Write(), blob) << "refused additions change nothing";
    EXPECT_EQ(ModelAddUser(m.handle, std::string(199, 'x').c_str()), ModelStatus::Ok);
}

// Two keywords whose only mixtures are their background mixtures 0 and 1:
// the first pair of keyword 0 gets mixtures 1 and 2, cloned from mixture 0,
// and keyword 1's background moves to 3.
TEST(AddPair, ClonesTheBackgroundMixtureBehindTheKeywordsLastMixture) {
    DecodedModel m(BuildModel({.keywords = {{.name = "one"}, {.name = "two"}}, .users = {"bob"}}));
    // Both backgrounds are read before the call because the insertion renumbers mixtures; the
    // later comparisons go by content, not by index.
    const MixtureContent background0 = DescribeModel(m.blob).keywords[0].background.value();
    const MixtureContent background1 = DescribeModel(m.blob).keywords[1].background.value();
    ASSERT_EQ(GmmIndex(m), (std::vector<uint16_t>{0, 1}));

    ASSERT_EQ(ModelAddPair(m.handle, "one", "bob"), ModelStatus::Ok);
    EXPECT_EQ(m.view().gmms.gmm_count, 4);
    EXPECT_EQ(PairUserGmm(m), (std::vector<uint16_t>{1}));
    // gmm_index lists one mixture per set presence entry, row by row. (bob, one) has mixture 2
    // here and mixture 1 in pair_user_gmm. In the background row keyword 0 keeps 0, and keyword 1
    // moves from 1 to 3 because two mixtures went in before it.
    EXPECT_EQ(GmmIndex(m), (std::vector<uint16_t>{2, 0, 3})) << "pair row first, then the background row";
    // A new pair starts with zeros in its own fields, one param and 100 thresholds; only its
    // mixtures are copied.
    EXPECT_EQ(Entries(m.view().users.pair_param, 1), (std::vector<uint16_t>{0}));
    EXPECT_EQ(std::vector<int16_t>(m.view().users.pair_thresholds, m.view().users.pair_thresholds + 100),
              std::vector<int16_t>(100, 0));

    const Blob written = m.Write();
    ASSERT_EQ(CheckModel(written), "");
    const ModelContent after = DescribeModel(written);
    ASSERT_EQ(after.pairs.size(), 1u);
    EXPECT_EQ(after.pairs[0].first, background0);
    EXPECT_EQ(after.pairs[0].second, background0);
    EXPECT_EQ(after.keywords[0].background, background0);
    EXPECT_EQ(after.keywords[1].background, background1);
}

TEST(AddPair, GoesInOrdinalOrderAmongTheExistingPairs) {
    // bob is trained for keyword 1; adding (bob, keyword 0) puts the new
    // pair first and its mixtures in front of keyword 1's.
    Blob blob = BuildModel({.keywords = {{.name = "one"}, {.name = "two"}},
                            .users = {"ann", "bob"},
                            .pairs = {{.user = 1, .keyword = 1}, {.user = 0, .keyword = 1}}});
    // Pairs are ordered by user, then by keyword, whatever order the spec lists them in. Counting
    // user * 2 + keyword, (ann, two) is 1, the new (bob, one) is 2 and (bob, two) is 3, so the new
    // pair lands between the existing ones.
    ModelContent before = DescribeModel(blob);
    DecodedModel m(blob);
    ASSERT_EQ(ModelAddPair(m.handle, "one", "bob"), ModelStatus::Ok);
    const Blob written = m.Write();
    ASSERT_EQ(CheckModel(written), "");
    ASSERT_EQ(CheckNoStrayParts(written), "");
    const ModelContent after = DescribeModel(written);
    ASSERT_EQ(after.pairs.size(), 3u);
    EXPECT_EQ(after.pairs[0], before.pairs[0]) << "(ann, two) unchanged";
    EXPECT_EQ(after.pairs[1].keyword, "one");
    EXPECT_EQ(after.pairs[1].user, "bob");
    EXPECT_EQ(after.pairs[2], before.pairs[1]) << "(bob, two) unchanged";
}

// One refused ModelAddPair call. A null keyword or user stands for a missing argument, and name
// becomes the test's suffix, so it must be unique in the suite.
struct AddPairRefusal {
    const char* name;
    const char* keyword;
    const char* user;
    ModelStatus expected;
};

class AddPairRefusals : public ::testing::TestWithParam<AddPairRefusal> {};

// The model has a user, a trained pair and a keyword with no background mixture, so that each case
// breaks one condition. Equal bytes after the call show that a refusal leaves no half-added pair
// or mixture behind.
TEST_P(AddPairRefusals, LeaveTheModelAsItWas) {
    KeywordSpec stripped{.name = "stripped"};
    stripped.background_mixture.reset();
    Blob blob =
        BuildModel({.keywords = {{.name = "one"}, stripped}, .users = {"bob"}, .pairs = {{.user = 0, .keyword = 0}}});
    DecodedModel m(blob);
    EXPECT_EQ(ModelAddPair(m.handle, GetParam().keyword, GetParam().user), GetParam().expected);
    EXPECT_EQ(m.Write(), blob);
}

// One and Bob differ from the stored names only in case, which pins the lookup as case-sensitive.
// The stripped keyword fails because it has no background to clone the pair's mixtures from.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddPairRefusals,
    ::testing::Values(AddPairRefusal{"NoKeyword", nullptr, "bob", ModelStatus::MissingArgument},
                      AddPairRefusal{"NoUser", "one", nullptr, ModelStatus::MissingArgument},
                      AddPairRefusal{"UnknownKeyword", "One", "bob", ModelStatus::KeywordNotFound},
                      AddPairRefusal{"UnknownUser", "one", "Bob", ModelStatus::UserNotFound},
                      AddPairRefusal{"AlreadyTrained", "one", "bob", ModelStatus::PairAlreadyTrained},
                      AddPairRefusal{"WithoutBackgroundMixture", "stripped", "bob", ModelStatus::Failure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloneBackgroundMixture, RefusesAKeywordWithoutOne) {
    KeywordSpec stripped{.name = "stripped"};
    stripped.background_mixture.reset();
    DecodedModel m(BuildModel({.keywords = {stripped}}));
    // The value 77 shows that a failed call does not write the output index. Keyword 0 exists but
    // has no background; keyword 1 is past the end of this one-keyword model and gets a different
    // status.
    uint32_t first = 77;
    EXPECT_EQ(ModelCloneBackgroundMixture(m.handle, 0, &first), ModelStatus::Failure);
    EXPECT_EQ(first, 77u);
    EXPECT_EQ(ModelCloneBackgroundMixture(m.handle, 1, &first), ModelStatus::IndexOutOfRange);
}

TEST(AddPair, RefusesAModelWhoseMixtureIndicesPointNowhere) {
    DecodedModel m(BuildModel({.users = {"bob"}}));
    const uint16_t nowhere[] = {9};  // the only gmm_index entry, past gmm_count
    // SoundModelSetArray takes the index without comparing it with gmm_count, so the bad entry
    // gets as far as ModelAddPair, which answers with a failure.
    ASSERT_EQ(SoundModelSetArray(m.handle, ModelFieldId::GmmIndex, nowhere, 1), ModelStatus::Ok);
    EXPECT_EQ(ModelAddPair(m.handle, "hello", "bob"), ModelStatus::Failure);
}

// sml_get_user_model_size: the size of the model with the user and the pair
// added; an already trained pair keeps the model's size.
TEST(UserModelSize, IsTheWrittenSizeOfTheExtendedModel) {
    Blob blob = BuildModel({.keywords = {{.name = "one"}, {.name = "two"}}, .users = {"ann"}});
    SmlModelBlob in = BlobOf(blob);
    uint32_t size = 0;
    ASSERT_EQ(sml_get_user_model_size(&in, "two", "KXUSER", &size), SML_STATUS_SUCCESS);
    // The expected size comes from doing the same steps on a decoded copy. The user goes in first,
    // since ModelAddPair answers UserNotFound for a name the model does not hold.
    DecodedModel m(blob);
    ASSERT_EQ(ModelAddUser(m.handle, "KXUSER"), ModelStatus::Ok);
    ASSERT_EQ(ModelAddPair(m.handle, "two", "KXUSER"), ModelStatus::Ok);
    EXPECT_EQ(size, m.Write().size());

    ASSERT_EQ(sml_get_user_model_size(&in, "two", "ann", &size), SML_STATUS_SUCCESS) << "existing user";
}

// ModelAddPair refuses a pair that exists, but the size query treats it as success and returns the
// input's own size.
TEST(UserModelSize, AnAlreadyTrainedPairIsAcceptedAndChangesNothing) {
    Blob blob = BuildModel({.users = {"KXUSER"}, .pairs = {{.user = 0, .keyword = 0}}});
    SmlModelBlob in = BlobOf(blob);
    uint32_t size = 0;
    EXPECT_EQ(sml_get_user_model_size(&in, "hello", "KXUSER", &size), SML_STATUS_SUCCESS);
    EXPECT_EQ(size, blob.size());
}

struct UserModelSizeCase {
    const char* name;
    const char* keyword;
    SmlStatus expected;
    uint32_t expected_size;  // what *size holds afterwards
};

class UserModelSizeRefusals : public ::testing::TestWithParam<UserModelSizeCase> {};

// The starting 999 separates two stages: a null keyword is rejected before *size is touched, while
// the other cases leave 0 in it. This tells the null keyword from the bound one, as both return
// SML_STATUS_BAD_ARGUMENT.
TEST_P(UserModelSizeRefusals, ReportTheStatusAndASizeOfZero) {
    KeywordSpec bound{.name = "bound"};
    bound.bound_to_user = true;
    KeywordSpec stripped{.name = "stripped"};
    stripped.background_mixture.reset();
    Blob blob = BuildModel({.keywords = {{.name = "one"}, bound, stripped}});
    SmlModelBlob in = BlobOf(blob);
    uint32_t size = 999;
    EXPECT_EQ(sml_get_user_model_size(&in, GetParam().keyword, "KXUSER", &size), GetParam().expected);
    EXPECT_EQ(size, GetParam().expected_size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserModelSizeRefusals,
    ::testing::Values(UserModelSizeCase{"MissingKeywordIsABadArgument", nullptr, SML_STATUS_BAD_ARGUMENT, 999},
                      UserModelSizeCase{"UnknownKeyword", "none", SML_STATUS_KEYWORD_NOT_FOUND, 0},
                      UserModelSizeCase{"BoundKeywordTakesNoUserData", "bound", SML_STATUS_BAD_ARGUMENT, 0},
                      UserModelSizeCase{"KeywordWithoutBackgroundMixture", "stripped", SML_STATUS_FAILURE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserModelSize, ArgumentChecksComeFirst) {
    Blob blob = BuildModel({});
    SmlModelBlob in = BlobOf(blob);
    // One blob has a valid pointer and no bytes, the other a size and a null pointer; either half
    // missing is a bad argument.
    SmlModelBlob empty{blob.data(), 0};
    SmlModelBlob null_data{nullptr, uint32_t(blob.size())};
    uint32_t size = 5;
    EXPECT_EQ(sml_get_user_model_size(nullptr, "hello", "u", &size), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_user_model_size(&empty, "hello", "u", &size), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_user_model_size(&null_data, "hello", "u", &size), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_user_model_size(&in, "hello", nullptr, &size), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_get_user_model_size(&in, "hello", "u", nullptr), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(size, 5u) << "argument failures have no side effect";
    Blob legacy = BuildLegacyModel({.version = 4});
    SmlModelBlob old = BlobOf(legacy);
    EXPECT_EQ(sml_get_user_model_size(&old, "hello", "u", &size), SML_STATUS_UNSUPPORTED_VERSION);
}

}  // namespace
}  // namespace kxtest
