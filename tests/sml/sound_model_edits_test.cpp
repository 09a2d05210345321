// The object's edits map the model layer's statuses to library codes once,
// at the object's boundary.
#include <gtest/gtest.h>

#include <vector>

#include "model/model_status.h"
#include "model/sound_model.h"
#include "tests/support/model_builder.h"

namespace {

TEST(StatusMapping, InternalValuesBecomeLibraryCodes) {
    struct Row {
        ModelStatus internal;
        SmlStatus library;
    } rows[] = {
        {ModelStatus::Ok, 0},
        {ModelStatus::Failure, 1},
        {ModelStatus::NeedsVersion5, 6},
        {ModelStatus::UnknownField, 1},
        {ModelStatus::CountMismatch, 1},
        {ModelStatus::MissingArgument, 2},
        {ModelStatus::IndexOutOfRange, 2},
        {ModelStatus::StructuralFault, 1},
        {ModelStatus::OnlyKeyword, 13},
        {ModelStatus::KeywordNotFound, 3},
        {ModelStatus::UserNotFound, 4},
        {ModelStatus::UserExists, 1},
        {ModelStatus::PairAlreadyTrained, 7},
        {ModelStatus::PairNotTrained, 5},
        {ModelStatus::KeywordTakesNoUserData, 19},
        {ModelStatus::KeywordConflict, 8},
        {ModelStatus::MergeAddsNothing, 8},
        {ModelStatus(4), 1},
        {ModelStatus(99), 1},
    };
    for (const Row& r : rows) EXPECT_EQ(model_status_to_sml(r.internal), r.library) << int(r.internal);
}

class SoundModelEdits : public testing::Test {
protected:
    void SetUp() override {
        kxtest::ModelSpec recipe;
        recipe.keywords = {{.name = "hello"}, {.name = "lights", .bound_to_user = true}};
        recipe.users = {"ann"};
        recipe.pairs = {{.user = 0, .keyword = 0}, {.user = 0, .keyword = 1}};
        blob = kxtest::BuildModel(recipe);
        ASSERT_EQ(model.parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    }
    std::vector<uint8_t> blob;
    SoundModel model;
};

TEST_F(SoundModelEdits, StatusesArriveAsLibraryCodes) {
    EXPECT_EQ(model.add_user("ann"), SML_STATUS_FAILURE);  // already present (internal 14)
    EXPECT_EQ(model.add_pair("hello", "ann"), SML_STATUS_PAIR_ALREADY_TRAINED);
    EXPECT_EQ(model.add_pair("nope", "ann"), SML_STATUS_KEYWORD_NOT_FOUND);
    EXPECT_EQ(model.delete_pair("lights", "ann"), SML_STATUS_KEYWORD_BOUND_TO_USER);
    EXPECT_EQ(model.delete_pair("hello", "bob"), SML_STATUS_USER_NOT_FOUND);
    EXPECT_EQ(model.delete_pair("hello", nullptr), SML_STATUS_BAD_ARGUMENT);
    SoundModel same;
    ASSERT_EQ(same.parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    SoundModel merged;
    EXPECT_EQ(merged.merge(model, same), SML_STATUS_PAIR_ALREADY_TRAINED);
}

TEST_F(SoundModelEdits, EditedModelWritesAndParsesAgain) {
    ASSERT_EQ(model.add_user("bob"), SML_STATUS_SUCCESS);
    ASSERT_EQ(model.add_pair("hello", "bob"), SML_STATUS_SUCCESS);
    EXPECT_EQ(model.pair_count(), 3);
    ASSERT_EQ(model.strip(), SML_STATUS_SUCCESS);
    EXPECT_EQ(model.lacks_background_mixtures(), 1);
    ASSERT_EQ(model.delete_user("ann"), SML_STATUS_SUCCESS);  // takes "lights" with it
    EXPECT_EQ(model.keyword_count(), 1);
    EXPECT_EQ(model.delete_keyword("hello"), SML_STATUS_ONLY_KEYWORD);
    std::vector<uint8_t> out(model.written_size());
    ASSERT_EQ(model.write(out.data(), uint32_t(out.size())), SML_STATUS_SUCCESS);
    SoundModel again;
    ASSERT_EQ(again.parse(out.data(), uint32_t(out.size())), SML_STATUS_SUCCESS);
    EXPECT_EQ(again.user_index("bob"), 0);
    EXPECT_EQ(again.pair_trained(0, 0), 1);
}

}  // namespace
