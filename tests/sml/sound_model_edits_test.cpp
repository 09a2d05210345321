// The object's edits map the model layer's statuses to library codes once,
// at the object's boundary.
#include <gtest/gtest.h>

#include <vector>

#include "model/model_status.h"
#include "model/sound_model.h"
#include "tests/support/model_builder.h"

namespace {

// Checks the translation of model statuses to library codes, first value by value and then through
// real edits on a parsed model. Edits name keywords and users by text, while the queries use
// positions that can shift when something is deleted. The last test chains edits, writes the
// result and parses it again, so each step there depends on the ones before it.
TEST(StatusMapping, InternalValuesBecomeLibraryCodes) {
    struct Row {
        ModelStatus internal;
        // The expected codes are plain numbers, so renumbering a library constant would show up
        // here. Several statuses share one code, and the last two rows, cast from bare numbers,
        // come out as the general failure 1.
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
    for (const Row& r : rows) EXPECT_EQ(ModelStatusToSml(r.internal), r.library) << int(r.internal);
}

// The test framework builds a new fixture for each test, so one test's edits never reach another.
// The model starts with two keywords and one user, trained for both.
class SoundModelEdits : public testing::Test {
protected:
    // The setup is here and not in a constructor because the ASSERT macros return from the
    // function, which a constructor does not allow.
    void SetUp() override {
        kxtest::ModelSpec recipe;
        recipe.keywords = {{.name = "hello"}, {.name = "lights", .bound_to_user = true}};
        recipe.users = {"ann"};
        recipe.pairs = {{.user = 0, .keyword = 0}, {.user = 0, .keyword = 1}};
        blob = kxtest::BuildModel(recipe);
        ASSERT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    }
    std::vector<uint8_t> blob;
    SoundModel model;
};

TEST_F(SoundModelEdits, StatusesArriveAsLibraryCodes) {
    EXPECT_EQ(model.AddUser("ann"), SML_STATUS_FAILURE);  // already present (internal 14)
    EXPECT_EQ(model.AddPair("hello", "ann"), SML_STATUS_PAIR_ALREADY_TRAINED);
    EXPECT_EQ(model.AddPair("nope", "ann"), SML_STATUS_KEYWORD_NOT_FOUND);
    // A keyword bound to its user cannot lose that pair alone; deleting the user, as in the next
    // test, removes the keyword too.
    EXPECT_EQ(model.DeletePair("lights", "ann"), SML_STATUS_KEYWORD_BOUND_TO_USER);
    EXPECT_EQ(model.DeletePair("hello", "bob"), SML_STATUS_USER_NOT_FOUND);
    EXPECT_EQ(model.DeletePair("hello", nullptr), SML_STATUS_BAD_ARGUMENT);
    SoundModel same;
    ASSERT_EQ(same.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    SoundModel merged;
    // Both sides hold the same trained pairs, so the merge is refused.
    EXPECT_EQ(merged.Merge(model, same), SML_STATUS_PAIR_ALREADY_TRAINED);
}

TEST_F(SoundModelEdits, EditedModelWritesAndParsesAgain) {
    ASSERT_EQ(model.AddUser("bob"), SML_STATUS_SUCCESS);
    ASSERT_EQ(model.AddPair("hello", "bob"), SML_STATUS_SUCCESS);
    // Two pairs come from the fixture and one from bob.
    EXPECT_EQ(model.PairCount(), 3);
    ASSERT_EQ(model.Strip(), SML_STATUS_SUCCESS);
    EXPECT_EQ(model.LacksBackgroundMixtures(), 1);
    ASSERT_EQ(model.DeleteUser("ann"), SML_STATUS_SUCCESS);  // takes "lights" with it
    EXPECT_EQ(model.KeywordCount(), 1);
    // "lights" went with ann, so "hello" is the last keyword, and a model has to keep one.
    EXPECT_EQ(model.DeleteKeyword("hello"), SML_STATUS_ONLY_KEYWORD);
    // The size is asked for after the last edit, as the edits change what will be written.
    std::vector<uint8_t> out(model.WrittenSize());
    ASSERT_EQ(model.Write(out.data(), uint32_t(out.size())), SML_STATUS_SUCCESS);
    SoundModel again;
    ASSERT_EQ(again.Parse(out.data(), uint32_t(out.size())), SML_STATUS_SUCCESS);
    // Bob stood at index 1 behind ann and moved to 0 when she was deleted, so the check below
    // concerns bob and "hello".
    EXPECT_EQ(again.UserIndex("bob"), 0);
    EXPECT_EQ(again.PairTrained(0, 0), 1);
}

}  // namespace
