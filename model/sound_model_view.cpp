#include "model/sound_model_view.h"

static uint32_t sum_u16(const uint16_t* values, uint32_t count) {
    uint32_t sum = 0;
    if (values == nullptr) return 0;
    for (uint32_t i = 0; i < count; ++i) sum += values[i];
    return sum;
}

static uint32_t count_ones(const uint16_t* values, uint32_t count) {
    uint32_t ones = 0;
    if (values == nullptr) return 0;
    for (uint32_t i = 0; i < count; ++i) ones += values[i] != 0 ? 1u : 0u;
    return ones;
}

ModelTotals sound_model_totals(const SoundModelView* view) {
    ModelTotals t{};
    const uint32_t n = view->info.keyword_count;
    const uint32_t u = view->info.user_count;
    const KeywordSectionView& k = view->keywords;
    t.state_records = sum_u16(k.state_counts, n);
    t.link_entries = sum_u16(k.link_counts, n);
    t.param_entries = sum_u16(k.param_counts, n);
    t.index_entries = sum_u16(k.index_counts, n);
    t.ref_records = sum_u16(k.ref_counts, n);
    t.extra_states = sum_u16(k.extra_state_counts, n);
    t.trained_pairs = count_ones(view->users.user_presence, u * n);
    t.gmm_entries = count_ones(view->users.gmm_presence, (u + 1) * n);
    return t;
}

KeywordBases sound_model_keyword_bases(const SoundModelView* view, uint32_t keyword) {
    const KeywordSectionView& k = view->keywords;
    KeywordBases b{};
    b.record = sum_u16(k.state_counts, keyword);
    b.link = sum_u16(k.link_counts, keyword);
    b.param = sum_u16(k.param_counts, keyword);
    b.index = sum_u16(k.index_counts, keyword);
    b.ref = sum_u16(k.ref_counts, keyword);
    b.extra = sum_u16(k.extra_state_counts, keyword);
    return b;
}

uint32_t sound_model_state_row_base(const SoundModelView* view, uint32_t state) {
    uint32_t base = 0;
    for (uint32_t s = 0; s < state; ++s) base += view->states.rows_per_state[s];
    return base;
}

uint32_t sound_model_mixture_component_base(const SoundModelView* view, uint32_t gmm) {
    uint32_t base = 0;
    for (uint32_t g = 0; g < gmm; ++g) base += view->gmms.components_per_gmm[g];
    return base;
}

uint32_t sound_model_name_offset(const uint16_t* name_lengths, uint32_t index) {
    return sum_u16(name_lengths, index);
}
