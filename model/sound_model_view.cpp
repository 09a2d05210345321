/*
 * Derives totals and start positions from the count arrays of a decoded model. The model stores
 * how many entries each item has, not where they begin, so a start is the sum of the counts before
 * it. Nothing is cached: each call walks its arrays again, so results follow the view as it
 * currently stands.
 */
#include "model/sound_model_view.h"

// Passing an index as count gives the start of that item: counts 3, 5, 2 with count 2 give 8. A
// null array sums to 0.
static uint32_t SumU16(const uint16_t* values, uint32_t count) {
    uint32_t sum = 0;
    if (values == nullptr) return 0;
    for (uint32_t i = 0; i < count; ++i) sum += values[i];
    return sum;
}

// Any non-zero flag adds exactly one, whatever its value.
static uint32_t CountOnes(const uint16_t* values, uint32_t count) {
    uint32_t ones = 0;
    if (values == nullptr) return 0;
    for (uint32_t i = 0; i < count; ++i) ones += values[i] != 0 ? 1u : 0u;
    return ones;
}

ModelTotals SoundModelTotals(const SoundModelView* view) {
    ModelTotals t{};
    const uint32_t n = view->info.keyword_count;
    const uint32_t u = view->info.user_count;
    const KeywordSectionView& k = view->keywords;
    t.state_records = SumU16(k.state_counts, n);
    t.link_entries = SumU16(k.link_counts, n);
    t.param_entries = SumU16(k.param_counts, n);
    t.index_entries = SumU16(k.index_counts, n);
    t.ref_records = SumU16(k.ref_counts, n);
    t.extra_states = SumU16(k.extra_state_counts, n);
    t.trained_pairs = CountOnes(view->users.user_presence, u * n);
    // One row more than user_presence, for the background mixtures: 2 users and 3 keywords read 9
    // flags here but 6 above.
    t.gmm_entries = CountOnes(view->users.gmm_presence, (u + 1) * n);
    return t;
}

KeywordBases SoundModelKeywordBases(const SoundModelView* view, uint32_t keyword) {
    const KeywordSectionView& k = view->keywords;
    KeywordBases b{};
    b.record = SumU16(k.state_counts, keyword);
    b.link = SumU16(k.link_counts, keyword);
    b.param = SumU16(k.param_counts, keyword);
    b.index = SumU16(k.index_counts, keyword);
    b.ref = SumU16(k.ref_counts, keyword);
    b.extra = SumU16(k.extra_state_counts, keyword);
    return b;
}

uint32_t SoundModelStateRowBase(const SoundModelView* view, uint32_t state) {
    uint32_t base = 0;
    for (uint32_t s = 0; s < state; ++s) base += view->states.rows_per_state[s];
    return base;
}

uint32_t SoundModelMixtureComponentBase(const SoundModelView* view, uint32_t gmm) {
    uint32_t base = 0;
    for (uint32_t g = 0; g < gmm; ++g) base += view->gmms.components_per_gmm[g];
    return base;
}

uint32_t SoundModelNameOffset(const uint16_t* name_lengths, uint32_t index) { return SumU16(name_lengths, index); }
