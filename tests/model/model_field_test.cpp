// Field identifiers: scalar and array sets, their count rules, padding, and
// names and indices read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "model/model_field.h"
#include "model/sound_model_copy.h"
#include "model/sound_model_handle.h"
#include "model/sound_model_references.h"
#include "tests/support/model_builder.h"
#include "tests/support/owned_model_handle.h"

namespace {

using Handle = kxtest::OwnedModelHandle;

// A decoded model that owns its blob.
struct Decoded {
    // Members are destroyed in reverse order, so the handle goes before the bytes it was decoded
    // from. Keep the blob declared first.
    std::vector<uint8_t> blob;
    Handle handle;
};

// Returning the struct moves the vector at most, and a moved vector keeps its buffer, so the
// address given to the decoder stays good in the caller. EXPECT is used because ASSERT needs a
// function returning void; after a failed decode the test still runs on with this handle.
Decoded Decode(const kxtest::ModelSpec& recipe) {
    Decoded d{kxtest::BuildModel(recipe), Handle(SoundModelHandleCreate())};
    EXPECT_EQ(SoundModelDecode(d.handle.get(), d.blob.data(), uint32_t(d.blob.size())), ModelStatus::Ok);
    return d;
}

// The buffer is sized by the model's current state, so call this after the last set. The size call
// has no status of its own: for a model that cannot be written it can still give a number, such as
// the 12 seen further down, and the status of the write is what shows the failure.
std::vector<uint8_t> Write(SoundModelHandle* h) {
    std::vector<uint8_t> out(SoundModelWrittenSize(h));
    EXPECT_EQ(SoundModelWrite(h, out.data(), uint32_t(out.size())), ModelStatus::Ok);
    return out;
}

// Gives two users by two keywords with one pair each: ann has "two", bob has "one". Read user by
// user the presence table is {0, 1, 1, 0}, so the pair count starts at 2.
kxtest::ModelSpec TwoUsers() {
    kxtest::ModelSpec recipe;
    recipe.keywords = {{.name = "one"}, {.name = "two"}};
    recipe.users = {"ann", "bob"};
    recipe.pairs = {{.user = 1, .keyword = 0}, {.user = 0, .keyword = 1}};
    return recipe;
}

TEST(ModelFields, UnknownIdentifiersAndVersions) {
    Decoded d = Decode({});
    SoundModelHandle* h = d.handle.get();
    EXPECT_EQ(SoundModelSetScalar(h, ModelFieldId(313), 1), ModelStatus::UnknownField);
    // An identifier must fit the kind of call: an array field is as unknown to the scalar setter
    // as a number without a field.
    EXPECT_EQ(SoundModelSetScalar(h, ModelFieldId::StateRecords, 1), ModelStatus::UnknownField);
    // The null pointer and zero count do not matter here, as the identifier decides the status
    // first.
    EXPECT_EQ(SoundModelSetArray(h, ModelFieldId::Magic, nullptr, 0), ModelStatus::UnknownField);
    EXPECT_EQ(SoundModelSetArray(h, ModelFieldId::KeywordParam, nullptr, 0), ModelStatus::UnknownField);

    std::vector<uint8_t> legacy = kxtest::BuildLegacyModel({});
    Handle old(SoundModelHandleCreate());
    ASSERT_EQ(SoundModelDecode(old.get(), legacy.data(), uint32_t(legacy.size())), ModelStatus::Ok);
    // On a legacy model the status tells a field that exists only in version 5 from one that does
    // not exist at all. BodySize can be set in both layouts.
    EXPECT_EQ(SoundModelSetScalar(old.get(), ModelFieldId::KeywordCount, 1), ModelStatus::NeedsVersion5);
    EXPECT_EQ(SoundModelSetScalar(old.get(), ModelFieldId::BodySize, 99), ModelStatus::Ok);
    const uint16_t one = 1;
    EXPECT_EQ(SoundModelSetArray(old.get(), ModelFieldId::RangeLow, &one, 1), ModelStatus::NeedsVersion5);
}

TEST(ModelFields, ScalarsAreStoredAtTheirWidth) {
    Decoded d = Decode({});
    SoundModelHandle* h = d.handle.get();
    // Signed values travel as the 64-bit two's complement pattern, and the setter keeps the low
    // bits that fit the field.
    ASSERT_EQ(SoundModelSetScalar(h, ModelFieldId::ScoreShift, uint64_t(int64_t(-3))), ModelStatus::Ok);
    EXPECT_EQ(h->view.v5.info.score_shift, -3);
    ASSERT_EQ(SoundModelSetScalar(h, ModelFieldId::NoUserTrainingMask, 0x8000000000000001ull), ModelStatus::Ok);
    EXPECT_EQ(h->view.v5.keywords.no_user_training_mask, 0x8000000000000001ull);
    // Too large a value is cut, not refused: 0x12345 loses its top digit in a 16-bit field and
    // reads back as 0x2345.
    ASSERT_EQ(SoundModelSetScalar(h, ModelFieldId::FrameSkip, 0x12345), ModelStatus::Ok);
    EXPECT_EQ(h->view.v5.info.frame_skip, 0x2345);
    uint64_t value = 0;
    ASSERT_EQ(SoundModelGetScalar(h, ModelFieldId::ScoreShift, &value), ModelStatus::Ok);
    // Holds only if the getter extends the sign. Widened with zeros from 16 bits, -3 would come
    // back as 65533.
    EXPECT_EQ(int64_t(value), -3);
}

TEST(ModelFields, ThresholdsNeedLevelsAndTheRightCount) {
    Decoded d = Decode({});
    SoundModelHandle* h = d.handle.get();
    std::vector<int16_t> values(100, 7);
    // The default model needs exactly 100 thresholds, so one fewer is refused even though the
    // buffer holds enough.
    EXPECT_EQ(SoundModelSetArray(h, ModelFieldId::KeywordThresholds, values.data(), 99), ModelStatus::CountMismatch);
    EXPECT_EQ(SoundModelSetArray(h, ModelFieldId::KeywordThresholds, values.data(), 100), ModelStatus::Ok);
    // With no levels there is nothing to set, and a count of 0 is not taken as a valid empty
    // array: the call ends in MissingArgument although the pointer is not null.
    ASSERT_EQ(SoundModelSetScalar(h, ModelFieldId::KeywordLevelCount, 0), ModelStatus::Ok);
    EXPECT_EQ(SoundModelSetArray(h, ModelFieldId::KeywordThresholds, values.data(), 0), ModelStatus::MissingArgument);
}

TEST(ModelFields, FailedSetLeavesTheFieldAsItWas) {
    Decoded d = Decode({});
    SoundModelHandle* h = d.handle.get();
    // The pointer itself is kept, so the later comparison also catches a setter that swaps in a
    // new array before it checks the count. Comparing the written bytes with the blob then covers
    // the rest of the model.
    const uint16_t* before = h->view.v5.keywords.range_low;
    const uint16_t two[2] = {1, 2};
    EXPECT_EQ(SoundModelSetArray(h, ModelFieldId::RangeLow, two, 2), ModelStatus::CountMismatch);
    EXPECT_EQ(h->view.v5.keywords.range_low, before);
    EXPECT_EQ(Write(h), d.blob);
}

TEST(ModelFields, UserNamesRebuildLengthsAndPadTheArea) {
    Decoded d = Decode(TwoUsers());
    SoundModelHandle* h = d.handle.get();
    // The literal's own closing zero is the fourth byte: x, 0, y, 0. Each length includes its
    // zero, giving 2 and 2, and a total of 4 needs no padding.
    ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::UserNames, "x\0y", 4), ModelStatus::Ok);
    EXPECT_EQ(h->view.v5.users.name_lengths[0], 2);
    EXPECT_EQ(h->view.v5.users.name_lengths[1], 2);
    EXPECT_EQ(h->view.v5.users.name_bytes, 4);
    // Lengths 4 and 3 make 7 bytes, and the area is padded to 8. The padding must not be taken for
    // part of a name or for a third one, which reading back "de" confirms.
    ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::UserNames, "abc\0de", 7), ModelStatus::Ok);
    EXPECT_EQ(h->view.v5.users.name_bytes, 8);
    char name[kNameBufferSize];
    ASSERT_EQ(SoundModelUserName(h, 1, name), ModelStatus::Ok);
    EXPECT_STREQ(name, "de");
    // The model still writes and decodes.
    std::vector<uint8_t> blob = Write(h);
    Handle again(SoundModelHandleCreate());
    EXPECT_EQ(SoundModelDecode(again.get(), blob.data(), uint32_t(blob.size())), ModelStatus::Ok);
}

TEST(ModelFields, NameListsMustMatchTheCountAndFitTheBuffer) {
    Decoded d = Decode(TwoUsers());
    SoundModelHandle* h = d.handle.get();
    const char* before = h->view.v5.users.user_names;
    struct Row {
        const char* name;
        // The names contain zeros, so the rows use std::string with an explicit length; building
        // from the bare literal would stop at the first zero.
        std::string bytes;
    } rows[] = {
        {"one name for two users", std::string("abc\0", 4)},
        {"three names", std::string("a\0b\0c\0", 6)},
        {"bytes after the last zero", std::string("a\0b\0c", 5)},
        {"a name of 200 bytes", std::string(200, 'z') + std::string("\0b\0", 3)},
    };
    // The rows can share one handle because a refused set changes nothing, which the pointer check
    // confirms after each row.
    for (const Row& r : rows) {
        EXPECT_EQ(SoundModelSetArray(h, ModelFieldId::UserNames, r.bytes.data(), uint32_t(r.bytes.size())),
                  ModelStatus::CountMismatch)
            << r.name;
        EXPECT_EQ(h->view.v5.users.user_names, before) << r.name;
    }
    // The longest name that passes: 199 characters and a zero make 200 bytes. The refused row
    // above has 200 characters, so 201 bytes with its zero.
    const std::string longest = std::string(199, 'z') + std::string("\0b\0", 3);
    EXPECT_EQ(SoundModelSetArray(h, ModelFieldId::UserNames, longest.data(), uint32_t(longest.size())),
              ModelStatus::Ok);
}

TEST(ModelFields, PaddedAndUnpaddedRowsGiveTheSameBytes) {
    // A length of 79 is padded to a stride of 80, one spare value per row; 80 is already a
    // multiple of four, so both forms are then identical.
    for (uint16_t row_length : {79, 80}) {
        kxtest::ModelSpec recipe;
        recipe.row_length = row_length;
        Decoded d = Decode(recipe);
        SoundModelHandle* h = d.handle.get();
        const KeywordStateView& s = h->view.v5.states;
        const uint32_t stride = Pad4(row_length);
        // Both inputs are built before the first set, because s refers to the live view and its
        // rows may point elsewhere afterwards. The stride counts 16-bit values, not bytes.
        std::vector<int16_t> padded(s.rows, s.rows + size_t(stride) * s.row_count);
        std::vector<int16_t> unpadded;
        // Copies the first row_length values of each row and skips the padding, so at 79 the
        // setter sees 79 values per row instead of 80 and has to tell the forms apart by the
        // count.
        for (uint32_t r = 0; r < s.row_count; ++r)
            unpadded.insert(unpadded.end(), padded.begin() + r * stride, padded.begin() + r * stride + row_length);
        ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::StateRows, padded.data(), uint32_t(padded.size())),
                  ModelStatus::Ok);
        const std::vector<uint8_t> from_padded = Write(h);
        ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::StateRows, unpadded.data(), uint32_t(unpadded.size())),
                  ModelStatus::Ok);
        EXPECT_EQ(Write(h), from_padded) << row_length;
        EXPECT_EQ(from_padded, d.blob) << row_length;
    }
}

TEST(ModelFields, UserPresenceSetsThePairCount) {
    Decoded d = Decode(TwoUsers());
    SoundModelHandle* h = d.handle.get();
    // Adds ann with "one" to the two pairs of the recipe. The pair count is derived from the
    // nonzero entries, and the count required of the pair arrays follows at once.
    const uint16_t presence[4] = {1, 1, 1, 0};
    ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::UserPresence, presence, 4), ModelStatus::Ok);
    EXPECT_EQ(h->view.v5.info.pair_count, 3);
    uint32_t required = 0;
    ASSERT_EQ(SoundModelRequiredCount(h, ModelFieldId::PairUserGmm, &required), ModelStatus::Ok);
    EXPECT_EQ(required, 3u);
    // The pair arrays do not match yet: the writer refuses the model.
    std::vector<uint8_t> out(SoundModelWrittenSize(h) + 100);
    EXPECT_EQ(SoundModelWrite(h, out.data(), uint32_t(out.size())), ModelStatus::Failure);
}

TEST(ModelFields, CountRaisedAheadOfItsArraysCannotMakeReadsLeaveThem) {
    Decoded d = Decode(TwoUsers());
    SoundModelHandle* h = d.handle.get();
    // After this the counts say 40 while the arrays still hold two names each and four presence
    // entries. Indices 30 and 39 pass a check against the count alone, so the reads must also be
    // bounded by what is stored.
    ASSERT_EQ(SoundModelSetScalar(h, ModelFieldId::KeywordCount, 40), ModelStatus::Ok);
    ASSERT_EQ(SoundModelSetScalar(h, ModelFieldId::UserCount, 40), ModelStatus::Ok);
    char name[kNameBufferSize];
    EXPECT_EQ(SoundModelKeywordName(h, 30, name), ModelStatus::IndexOutOfRange);
    EXPECT_EQ(SoundModelUserName(h, 30, name), ModelStatus::IndexOutOfRange);
    EXPECT_EQ(SoundModelPairTrained(h, 39, 39), -1);
    uint32_t required = 0;
    ASSERT_EQ(SoundModelRequiredCount(h, ModelFieldId::StateRecords, &required), ModelStatus::Ok);
    EXPECT_EQ(SoundModelWrittenSize(h), 12u);  // not writable in this state
}

TEST(ModelFields, NamesAndIndices) {
    kxtest::ModelSpec recipe;
    // Two equal names and one differing in case show that lookup is case-sensitive and takes the
    // lowest index.
    recipe.keywords = {{.name = "Hey"}, {.name = "hey"}, {.name = "hey"}};
    recipe.users = {"a", "b"};
    recipe.pairs = {{.user = 0, .keyword = 2}, {.user = 1, .keyword = 0}, {.user = 1, .keyword = 2}};
    Decoded d = Decode(recipe);
    SoundModelHandle* h = d.handle.get();
    // Starts at a value no lookup here returns, so a result left unwritten would show. A name that
    // is not found sets the index to -1.
    int32_t index = 7;
    EXPECT_EQ(SoundModelKeywordIndex(h, "hey", &index), ModelStatus::Ok);
    EXPECT_EQ(index, 1);  // the first of two equal names
    EXPECT_EQ(SoundModelKeywordIndex(h, "HEY", &index), ModelStatus::KeywordNotFound);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(SoundModelKeywordIndex(h, nullptr, &index), ModelStatus::MissingArgument);
    EXPECT_EQ(SoundModelUserIndex(h, "c", &index), ModelStatus::UserNotFound);
    EXPECT_EQ(SoundModelUserIndex(h, "b", &index), ModelStatus::Ok);
    EXPECT_EQ(index, 1);

    char name[kNameBufferSize];
    // As a signed 16-bit number this is -32768, so the lower bound is tested; index 3 equals the
    // keyword count and tests the upper one.
    EXPECT_EQ(SoundModelKeywordName(h, int16_t(0x8000), name), ModelStatus::IndexOutOfRange);
    EXPECT_EQ(SoundModelKeywordName(h, 3, name), ModelStatus::IndexOutOfRange);
    EXPECT_EQ(SoundModelKeywordName(h, 0, nullptr), ModelStatus::MissingArgument);

    // Ordinals count the ones before the entry, user-major.
    int32_t ordinal = -5;
    // The arguments are keyword, then user, the reverse of the recipe's order. User by user the
    // trained entries are (user 0, keyword 2), (user 1, keyword 0) and (user 1, keyword 2), hence
    // ordinals 0, 1 and 2.
    EXPECT_EQ(SoundModelPairOrdinal(h, 2, 0, &ordinal), ModelStatus::Ok);
    EXPECT_EQ(ordinal, 0);
    EXPECT_EQ(SoundModelPairOrdinal(h, 0, 1, &ordinal), ModelStatus::Ok);
    EXPECT_EQ(ordinal, 1);
    EXPECT_EQ(SoundModelPairOrdinal(h, 2, 1, &ordinal), ModelStatus::Ok);
    EXPECT_EQ(ordinal, 2);
    EXPECT_EQ(SoundModelPairOrdinal(h, 1, 1, &ordinal), ModelStatus::PairNotTrained);
    EXPECT_EQ(SoundModelPairOrdinal(h, 3, 0, &ordinal), ModelStatus::IndexOutOfRange);
    EXPECT_EQ(SoundModelPairOrdinal(h, 0, -1, &ordinal), ModelStatus::IndexOutOfRange);
    // Three answers: 1 for a trained pair, 0 for a valid pair without training, -1 when an index
    // is out of range, here user 2 of two.
    EXPECT_EQ(SoundModelPairTrained(h, 2, 1), 1);
    EXPECT_EQ(SoundModelPairTrained(h, 1, 0), 0);
    EXPECT_EQ(SoundModelPairTrained(h, 1, 2), -1);
    // Background mixtures: every keyword has one; the ordinal of keyword k's
    // entry in row u follows the three pair entries.
    EXPECT_EQ(SoundModelGmmOrdinal(h, 2, 1), 4);
}

TEST(ModelFields, DeepCopyIsIndependentAndWritesTheSameBytes) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::vector<uint8_t> blob = kxtest::BuildModel(kxtest::RandomModelSpec(seed));
        Handle source(SoundModelHandleCreate());
        ASSERT_EQ(SoundModelDecode(source.get(), blob.data(), uint32_t(blob.size())), ModelStatus::Ok);
        Handle copy(SoundModelHandleCreate());
        ASSERT_EQ(SoundModelCopy(copy.get(), source.get()), ModelStatus::Ok) << seed;
        // The source is released and its bytes overwritten before the copy is written, so a
        // pointer still leading into either would change the output.
        source.reset();
        std::fill(blob.begin() + 12, blob.end(), 0xA5);  // the source's blob is gone
        // Built again from the same seed because the first blob has just been overwritten; this
        // relies on a seed giving the same recipe every time.
        std::vector<uint8_t> expected = kxtest::BuildModel(kxtest::RandomModelSpec(seed));
        EXPECT_EQ(Write(copy.get()), expected) << seed;
    }
}

TEST(ModelFields, ReferenceCheckFindsIndicesTheDecoderLetsThrough) {
    Decoded d = Decode({});
    SoundModelHandle* h = d.handle.get();
    EXPECT_EQ(SoundModelCheckReferences(h), ModelStatus::Ok);
    const SoundModelView& v = h->view.v5;
    // A copy of the record, so the edits below reach the model only through the setter. That
    // setter accepts bad indices with Ok, which is why the references need a check of their own.
    StateRecord record = v.keywords.state_records[0];
    record.state_index = v.states.state_count;  // accepted by the decoder
    ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::StateRecords, &record, 1), ModelStatus::Ok);
    EXPECT_EQ(SoundModelCheckReferences(h), ModelStatus::StructuralFault);
    // Restores a valid state index so that the second fault comes from the parameter index alone.
    record.state_index = 0;
    record.param_index = 1;  // its block would run past state_params
    ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::StateRecords, &record, 1), ModelStatus::Ok);
    EXPECT_EQ(SoundModelCheckReferences(h), ModelStatus::StructuralFault);
    // The opposite case: generated models must pass, so a check that is too strict fails here.
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        Decoded r = Decode(kxtest::RandomModelSpec(seed));
        EXPECT_EQ(SoundModelCheckReferences(r.handle.get()), ModelStatus::Ok) << seed;
    }
}

}  // namespace
