// The model validator: each rule refuses a damaged model and names itself,
// every generated valid model passes every group, and the parse refuses what
// every reader would follow out of a table while leaving damaged pair rows
// to the pair operations.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "model/model_field.h"
#include "model/sound_model.h"
#include "model/sound_model_handle.h"
#include "model/sound_model_validator.h"
#include "tests/support/model_builder.h"
#include "tests/support/owned_model_handle.h"

namespace {

using Handle = kxtest::OwnedModelHandle;

// Members are destroyed in reverse order, so the handle goes before the bytes it was decoded from.
// Keep blob declared first.
struct Decoded {
    std::vector<uint8_t> blob;
    Handle handle;
    // Reads the version-5 member directly, so it fits only handles decoded from BuildModel, which
    // writes version 5. The reference is the handle's live view, not a snapshot.
    const SoundModelView& view() const { return handle->view.v5; }
};

// The handle decodes from d.blob rather than from a temporary, and moving a vector keeps its
// buffer, so the bytes stay at the same address when d is returned. The check is EXPECT because
// ASSERT cannot be used in a function that returns a value.
Decoded Decode(const kxtest::ModelSpec& recipe) {
    Decoded d{kxtest::BuildModel(recipe), Handle(SoundModelHandleCreate())};
    EXPECT_EQ(SoundModelDecode(d.handle.get(), d.blob.data(), uint32_t(d.blob.size())), ModelStatus::Ok);
    return d;
}

// Asks for the size first, since the writer fills a buffer the caller has already sized. Tests use
// it to turn a spoiled handle back into bytes that can be decoded or parsed again.
std::vector<uint8_t> Write(SoundModelHandle* h) {
    std::vector<uint8_t> out(SoundModelWrittenSize(h));
    EXPECT_EQ(SoundModelWrite(h, out.data(), uint32_t(out.size())), ModelStatus::Ok);
    return out;
}

// kCheckReferenceRules is itself a union of groups, so a single group inside it can be masked out
// again with & ~groups.
constexpr uint32_t kEveryGroup = kCheckReferenceRules | kCheckSearchLayout | kCheckVerifierLayout | kCheckEndWindows;
// The empty state and empty mixture cases below belong to kCheckBankCounts. If the reference rules
// lost that group, the run over every group would no longer find them.
static_assert((kCheckReferenceRules & kCheckBankCounts) != 0);

// Two keywords (the second with a predecessor list and a segment check),
// two users, one trained pair: every table the rules look at is non-empty.
kxtest::ModelSpec Rich() {
    kxtest::ModelSpec recipe;
    kxtest::KeywordSpec second{.name = "two"};
    second.acoustic_states = {kxtest::AcousticStateSpec{}, kxtest::AcousticStateSpec{}, kxtest::AcousticStateSpec{}};
    // Keyword "one" comes first and has one record, so these become records 1, 2 and 3 of the
    // shared table. A lone predecessor is stored directly in the link; only the third state, with
    // two, gets an entry in link_lists.
    second.search_states = {{.acoustic_state = 0, .entry = true},
                            {.acoustic_state = 1, .predecessors = {0}},
                            {.acoustic_state = 2, .predecessors = {0, 1}}};
    second.segment_checks = {{.search_state = 1}};
    recipe.keywords = {{.name = "one"}, second};
    recipe.users = {"ann", "bob"};
    // Indices count from zero: this is bob's pair for "two". Ann stays untrained, so the presence
    // tables hold zeros as well as ones.
    recipe.pairs = {{.user = 1, .keyword = 1}};
    return recipe;
}

// The view exposes const arrays, and SoundModelSetArray takes a whole replacement. Editing a copy
// leaves the model untouched until the set call.
template <typename T>
std::vector<T> Copy(const T* values, size_t count) {
    return std::vector<T>(values, values + count);
}

// One row of the damage table. A spoil function has to break its own rule and no rule of another
// group, because the test also runs the other groups and expects them to pass.
struct Damage {
    const char* name;
    ModelRule rule;
    uint32_t groups;  // the group that holds the rule
    // Spoils the decoded model through the field set operations.
    std::function<void(SoundModelHandle*, const SoundModelView&, const ModelTotals&)> spoil;
};

// Returns void so that ASSERT can be used. A failed assertion leaves only this helper, not the
// lambda that called it.
void SetRecords(SoundModelHandle* h, const std::vector<StateRecord>& records) {
    ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::StateRecords, records.data(), uint32_t(records.size())),
              ModelStatus::Ok);
}

// The first record of keyword "two" with a predecessor list.
uint32_t ListRecord(const SoundModelView& v, const ModelTotals& t) {
    // The sign of link tells the two forms apart: zero or above names a single predecessor record,
    // below zero is the negated position of a list in link_lists.
    for (uint32_t i = 0; i < t.state_records; ++i)
        if (v.keywords.state_records[i].link < 0) return i;
    ADD_FAILURE() << "the recipe holds no predecessor list";
    return 0;
}

// Each spoil function gets the live view and the totals counted before the damage. Most cases
// store an index equal to the table's size, the smallest value that is out of range.
std::vector<Damage> Damages() {
    using V = const SoundModelView&;
    using T = const ModelTotals&;
    return {
        {"state index equal to state_count", ModelRule::StateMixture, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             auto r = Copy(v.keywords.state_records, t.state_records);
             // Valid indices end at state_count - 1. The decoder accepts an index equal to
             // state_count, so this off-by-one value is left for the validator to refuse.
             r[0].state_index = v.states.state_count;
             SetRecords(h, r);
         }},
        {"predecessor equal to the record count", ModelRule::PredecessorRecord, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             auto r = Copy(v.keywords.state_records, t.state_records);
             // A positive link is read as a record number. With four records the valid numbers are
             // 0 to 3, so 4 is one past the end.
             r[1].link = int16_t(t.state_records);
             SetRecords(h, r);
         }},
        {"predecessor list past link_lists", ModelRule::PredecessorList, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             auto r = Copy(v.keywords.state_records, t.state_records);
             // Negated, this link points at position link_entries, one past the last entry, so
             // even the list's count lies outside the table.
             r[ListRecord(v, t)].link = int16_t(-int32_t(t.link_entries));
             SetRecords(h, r);
         }},
        {"predecessor list of one entry", ModelRule::PredecessorList, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             const StateRecord r = v.keywords.state_records[ListRecord(v, t)];
             auto lists = Copy(v.keywords.link_lists, t.link_entries);
             // The word a negative link points at is the list's count, and its entries follow. A
             // count of 1 is refused. The decoder's own test for this does not reach record 3,
             // where the list hangs here.
             lists[uint32_t(-int32_t(r.link))] = 1;
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::LinkLists, lists.data(), uint32_t(lists.size())),
                       ModelStatus::Ok);
         }},
        {"predecessor list running past link_lists", ModelRule::PredecessorList, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             const StateRecord r = v.keywords.state_records[ListRecord(v, t)];
             auto lists = Copy(v.keywords.link_lists, t.link_entries);
             // The list starts inside the table but claims as many entries as the whole table has.
             // With the count itself taking one place, it must run past the end wherever it
             // starts.
             lists[uint32_t(-int32_t(r.link))] = uint16_t(t.link_entries);
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::LinkLists, lists.data(), uint32_t(lists.size())),
                       ModelStatus::Ok);
         }},
        {"predecessor list entry equal to the record count", ModelRule::PredecessorListEntry, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             const StateRecord r = v.keywords.state_records[ListRecord(v, t)];
             auto lists = Copy(v.keywords.link_lists, t.link_entries);
             // The + 1 steps over the count to the first predecessor in the list.
             lists[uint32_t(-int32_t(r.link)) + 1] = uint16_t(t.state_records);
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::LinkLists, lists.data(), uint32_t(lists.size())),
                       ModelStatus::Ok);
         }},
        {"duration block past state_params", ModelRule::DurationBlock, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             auto r = Copy(v.keywords.state_records, t.state_records);
             // The block would start one past the last parameter, so it falls outside whatever its
             // length.
             r.back().param_index = uint16_t(t.param_entries);
             SetRecords(h, r);
         }},
        {"duration block of no entries", ModelRule::DurationBlock, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             auto r = Copy(v.keywords.state_records, t.state_records);
             // A span from 5 to 2 is inverted and holds no durations, which is a different way to
             // break the rule than a block that lies outside the table.
             r[0].span_low = 5;
             r[0].span_high = 2;
             SetRecords(h, r);
         }},
        {"final state equal to the record count", ModelRule::FinalState, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             auto finals = Copy(v.keywords.state_indices, t.index_entries);
             // The decoder accepts a final state equal to the record count and refuses only larger
             // ones, so this value reaches the validator.
             finals.back() = uint16_t(t.state_records);
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::StateIndices, finals.data(), uint32_t(finals.size())),
                       ModelStatus::Ok);
         }},
        {"segment record equal to the record count", ModelRule::SegmentRecord, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             auto refs = Copy(v.keywords.ref_records, t.ref_records);
             refs[0].state_record = uint16_t(t.state_records);
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::RefRecords, refs.data(), uint32_t(refs.size())),
                       ModelStatus::Ok);
         }},
        {"second background equal to state_count", ModelRule::BackgroundState, kCheckSearchIndices,
         [](SoundModelHandle* h, V v, T t) {
             auto extra = Copy(v.keywords.extra_states, t.extra_states);
             extra[1] = v.states.state_count;  // the decoder tests only the first
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::ExtraStates, extra.data(), uint32_t(extra.size())),
                       ModelStatus::Ok);
         }},
        {"a keyword state without rows", ModelRule::EmptyState, kCheckBankCounts,
         [](SoundModelHandle* h, V v, T) {
             auto rows = Copy(v.states.rows_per_state, v.states.state_count);
             rows[0] += rows[1];  // the totals stay as the decoder wants them
             rows[1] = 0;
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::RowsPerState, rows.data(), uint32_t(rows.size())),
                       ModelStatus::Ok);
         }},
        {"a mixture without components", ModelRule::EmptyMixture, kCheckBankCounts,
         [](SoundModelHandle* h, V v, T) {
             auto components = Copy(v.gmms.components_per_gmm, v.gmms.gmm_count);
             // The components move to mixture 0 instead of vanishing, because the decoder refuses
             // a model whose component counts do not add up to the stored total.
             components[0] += components[1];
             components[1] = 0;
             ASSERT_EQ(
                 SoundModelSetArray(h, ModelFieldId::ComponentsPerGmm, components.data(), uint32_t(components.size())),
                 ModelStatus::Ok);
         }},
        {"pair mixture equal to gmm_count", ModelRule::PairMixture, kCheckMixtureIndices,
         [](SoundModelHandle* h, V v, T) {
             // The recipe trains one pair, so pair_user_gmm has a single entry and this array
             // replaces all of it.
             const uint16_t first[] = {v.gmms.gmm_count};
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::PairUserGmm, first, 1), ModelStatus::Ok);
         }},
        {"background mixture equal to gmm_count", ModelRule::IndexedMixture, kCheckMixtureIndices,
         [](SoundModelHandle* h, V v, T t) {
             // gmm_index holds one entry for each 1 in gmm_presence, in row order. The background
             // row comes after the user rows, so the last entry is the background mixture of
             // "two".
             auto index = Copy(v.users.gmm_index, t.gmm_entries);
             index.back() = v.gmms.gmm_count;
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::GmmIndex, index.data(), uint32_t(index.size())),
                       ModelStatus::Ok);
         }},
        {"a trained pair without its second mixture", ModelRule::PairRowsMirror, kCheckPairRows,
         [](SoundModelHandle* h, V v, T t) {
             const uint32_t n = v.info.keyword_count, u = v.info.user_count;
             // The table has one row per user plus a background row, each with one entry per
             // keyword. Both copies are taken before the first set call, since v is the live view
             // while t keeps the old counts.
             auto presence = Copy(v.users.gmm_presence, size_t(u + 1) * n);
             auto index = Copy(v.users.gmm_index, t.gmm_entries);
             // With two keywords this is entry 3 of 6. Its mixture has to leave gmm_index too, or
             // the background entries behind it would be matched to the wrong flags. The pair's
             // user_presence flag stays set, and that mismatch is the damage.
             presence[1 * n + 1] = 0;  // bob's pair for "two", first of the ones
             index.erase(index.begin());
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::GmmPresence, presence.data(), uint32_t(presence.size())),
                       ModelStatus::Ok);
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::GmmIndex, index.data(), uint32_t(index.size())),
                       ModelStatus::Ok);
         }},
        {"an end window beyond the maximum wait", ModelRule::EndWindow, kCheckEndWindows,
         [](SoundModelHandle* h, V v, T) {
             auto ends = Copy(v.keywords.end_records, v.info.keyword_count);
             // A window equal to max_wait is still allowed, so one more is the smallest value that
             // breaks the rule.
             ends[1].window = uint16_t(ends[1].max_wait + 1);
             ASSERT_EQ(SoundModelSetArray(h, ModelFieldId::EndRecords, ends.data(), uint32_t(ends.size())),
                       ModelStatus::Ok);
         }},
    };
}

// Checks each damage three ways: with every group, with its own group alone, and with every group
// but its own. The last run shows that the damage breaks nothing else.
TEST(ModelValidator, EachDamageIsRefusedNamingItsRule) {
    for (const Damage& d : Damages()) {
        SCOPED_TRACE(d.name);
        Decoded m = Decode(Rich());
        // Starts from a value other than None, so the check after the first run proves that the
        // validator resets the output on success.
        ModelRule rule = ModelRule::EndWindow;
        ASSERT_EQ(SoundModelValidate(m.view(), ModelChecks{kEveryGroup, ~0u}, &rule), ModelStatus::Ok);
        ASSERT_EQ(rule, ModelRule::None);
        // The totals are counted while the model is still whole, before spoil changes any array.
        d.spoil(m.handle.get(), m.view(), SoundModelTotals(&m.view()));
        EXPECT_EQ(SoundModelValidate(m.view(), ModelChecks{kEveryGroup, ~0u}, &rule), ModelStatus::StructuralFault);
        EXPECT_EQ(rule, d.rule) << ModelRuleName(rule);
        // Its own group alone finds it; the other groups do not look.
        EXPECT_EQ(SoundModelValidate(m.view(), ModelChecks{d.groups, ~0u}, &rule), ModelStatus::StructuralFault);
        EXPECT_EQ(rule, d.rule) << ModelRuleName(rule);
        EXPECT_EQ(SoundModelValidate(m.view(), ModelChecks{kEveryGroup & ~d.groups, ~0u}, &rule), ModelStatus::Ok)
            << ModelRuleName(rule);
    }
}

// The second member of ModelChecks is a bit mask of keywords. Only keyword 1 is damaged, so mask
// 0x1 passes and mask 0x2 fails on the same model.
TEST(ModelValidator, EndWindowsOnlyForEndDetectedKeywords) {
    Decoded m = Decode(Rich());
    auto ends = Copy(m.view().keywords.end_records, 2);
    ends[1].window = uint16_t(ends[1].max_wait + 1);
    ASSERT_EQ(SoundModelSetArray(m.handle.get(), ModelFieldId::EndRecords, ends.data(), 2), ModelStatus::Ok);
    EXPECT_EQ(SoundModelValidate(m.view(), ModelChecks{kCheckEndWindows, 0x1}), ModelStatus::Ok);
    EXPECT_EQ(SoundModelValidate(m.view(), ModelChecks{kCheckEndWindows, 0x2}), ModelStatus::StructuralFault);
    ends[1].window = ends[1].max_wait;  // equal is allowed
    ASSERT_EQ(SoundModelSetArray(m.handle.get(), ModelFieldId::EndRecords, ends.data(), 2), ModelStatus::Ok);
    EXPECT_EQ(SoundModelValidate(m.view(), ModelChecks{kCheckEndWindows, 0x2}), ModelStatus::Ok);
}

TEST(ModelValidator, LayoutsTheEngineNeeds) {
    kxtest::ModelSpec recipe = Rich();
    recipe.row_length = 75;  // 76 values a row
    ModelRule rule = ModelRule::None;
    // The temporary Decoded lives until the end of the full expression, so the view stays valid
    // during the call. Storing the view in a variable first would leave it dangling.
    EXPECT_EQ(SoundModelValidate(Decode(recipe).view(), ModelChecks{kCheckSearchLayout}, &rule),
              ModelStatus::StructuralFault);
    EXPECT_EQ(rule, ModelRule::SearchRowLayout);
    // The same row length passes the reference rules: it is a limit of the search, not of the
    // format.
    EXPECT_EQ(SoundModelValidate(Decode(recipe).view(), ModelChecks{kCheckReferenceRules}), ModelStatus::Ok);

    // Starting again from Rich restores the default row length, so only the feature dimension is
    // off in this half.
    recipe = Rich();
    recipe.feature_dim = 13;
    EXPECT_EQ(SoundModelValidate(Decode(recipe).view(), ModelChecks{kCheckVerifierLayout}, &rule),
              ModelStatus::StructuralFault);
    EXPECT_EQ(rule, ModelRule::VerifierFeatureLayout);
    recipe.pairs.clear();  // without trained pairs the verifier reads no component
    EXPECT_EQ(SoundModelValidate(Decode(recipe).view(), ModelChecks{kCheckVerifierLayout}), ModelStatus::Ok);
}

// Generated models vary their row length, feature dimension and end
// windows, so only the reference rules hold for every one of them.
TEST(ModelValidator, EveryGeneratedModelKeepsTheReferenceRules) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        Decoded m = Decode(kxtest::RandomModelSpec(seed));
        ModelRule rule = ModelRule::None;
        EXPECT_EQ(SoundModelValidate(m.view(), ModelChecks{kCheckReferenceRules}, &rule), ModelStatus::Ok)
            << "seed " << seed << ": " << ModelRuleName(rule);
    }
}

TEST(ModelValidator, HandlesOfOtherVersionsAndNone) {
    std::vector<uint8_t> legacy = kxtest::BuildLegacyModel({});
    Handle old(SoundModelHandleCreate());
    ASSERT_EQ(SoundModelDecode(old.get(), legacy.data(), uint32_t(legacy.size())), ModelStatus::Ok);
    EXPECT_EQ(SoundModelValidateHandle(old.get(), ModelChecks{kCheckReferenceRules}), ModelStatus::NeedsVersion5);
    EXPECT_EQ(SoundModelValidateHandle(nullptr, ModelChecks{kCheckReferenceRules}), ModelStatus::MissingArgument);
}

// The parse runs the reader rules: a model whose stored index leaves its
// table is refused there, while a damaged pair row still parses (it can be
// listed and stripped) and only the pair operations refuse it.
TEST(ModelValidator, TheParseRefusesWhatEveryReaderFollows) {
    for (const Damage& d : Damages()) {
        // Only damages in the groups that the parse itself checks belong in this loop. The damaged
        // pair row is handled separately below.
        if ((d.groups & kCheckReaderRules) == 0) continue;
        SCOPED_TRACE(d.name);
        Decoded m = Decode(Rich());
        d.spoil(m.handle.get(), m.view(), SoundModelTotals(&m.view()));
        const std::vector<uint8_t> blob = Write(m.handle.get());
        Handle again(SoundModelHandleCreate());
        // Decoding the same bytes first shows that the refusal below comes from the rules the
        // parse adds, not from the decoder.
        ASSERT_EQ(SoundModelDecode(again.get(), blob.data(), uint32_t(blob.size())), ModelStatus::Ok)
            << "the decoder lets it through";
        SoundModel model;
        EXPECT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_FAILURE);
    }
    Decoded m = Decode(Rich());
    for (const Damage& d : Damages())
        if (d.rule == ModelRule::PairRowsMirror) d.spoil(m.handle.get(), m.view(), SoundModelTotals(&m.view()));
    const std::vector<uint8_t> blob = Write(m.handle.get());
    SoundModel model;
    ASSERT_EQ(model.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    EXPECT_EQ(model.Strip(), SML_STATUS_SUCCESS);
    // Strip has already changed the first model, so the pair deletion is tried on a fresh parse of
    // the same damaged bytes.
    SoundModel again;
    ASSERT_EQ(again.Parse(blob.data(), uint32_t(blob.size())), SML_STATUS_SUCCESS);
    // This names the very pair whose second mixture was removed, so the operation meets the
    // damaged row.
    EXPECT_EQ(again.DeletePair("two", "bob"), SML_STATUS_FAILURE);
}

}  // namespace
