/*
 * Flattens a decoded model view into the engine's record, sums its count arrays, and rebuilds a
 * view from the record when the validator has to run. Only counts and pointers are copied, never
 * the tables, so the model's memory must outlive the record. Filling the record checks nothing;
 * EngineModelCheck does that separately, before the engine follows the indices in the tables.
 */
#include "engine/engine_model.h"

#include "model/sound_model_view.h"

// Clearing the record first matters, since the totals are accumulated with += and must start at
// zero. The count and presence arrays are read here already, so the view's pointers must cover
// them before the call.
void EngineModelFromView(EngineModel* m, const SoundModelView& view) {
    *m = EngineModel{};
    m->mode_word = view.directory.mode_word;
    m->keyword_count = view.info.keyword_count;
    m->user_count = view.info.user_count;
    m->keyword_level_count = view.info.keyword_level_count;
    m->user_level_count = view.info.user_level_count;
    m->score_scale = view.info.score_coef_a;
    m->path_weight = view.info.score_coef_b;
    m->duration_weight = view.info.score_shift;
    m->frame_skip = view.info.frame_skip;
    m->steps_per_frame = view.info.steps_per_frame;
    m->score_renorm_interval = view.info.score_renorm_interval;
    m->normaliser_decay = view.info.normaliser_param;

    m->mixture_count = view.states.state_count;
    m->row_count = view.states.row_count;
    m->row_length = view.states.row_length;
    m->rows_per_state = view.states.rows_per_state;
    m->rows = view.states.rows;

    m->gmm_count = view.gmms.gmm_count;
    m->component_count = view.gmms.component_count;
    m->feature_dim = view.gmms.feature_dim;
    m->components_per_gmm = view.gmms.components_per_gmm;
    m->component_consts = view.gmms.component_consts;
    m->component_means = view.gmms.component_means;
    m->component_precisions = view.gmms.component_precisions;

    const KeywordSectionView& kw = view.keywords;
    m->segment_position_divisor = kw.keyword_param;
    m->range_low = kw.range_low;
    m->range_high = kw.range_high;
    m->keyword_thresholds = kw.keyword_thresholds;
    m->holdoff_ceiling = kw.keyword_param_b;
    m->state_counts = kw.state_counts;
    m->link_counts = kw.link_counts;
    m->param_counts = kw.param_counts;
    m->index_counts = kw.index_counts;
    m->ref_counts = kw.ref_counts;
    m->state_records = kw.state_records;
    m->link_lists = kw.link_lists;
    m->state_params = kw.state_params;
    m->state_indices = kw.state_indices;
    m->ref_records = kw.ref_records;
    m->holdoff_margin = kw.keyword_param_c;
    m->extra_state_counts = kw.extra_state_counts;
    m->extra_states = kw.extra_states;
    m->end_records = kw.end_records;
    m->holdoff_length = kw.keyword_param_d;

    m->user_presence = view.users.user_presence;
    m->pair_user_gmm = view.users.pair_user_gmm;
    m->gmm_presence = view.users.gmm_presence;
    m->gmm_index = view.users.gmm_index;
    m->pair_thresholds = view.users.pair_thresholds;

    /* Totals summed wide, whatever the 16-bit sums stored in the model say. */
    for (uint32_t k = 0; k < m->keyword_count; ++k) {
        // Two keywords with 40000 states each give 80000 here, where a 16-bit sum would wrap to
        // 14464. Even 65535 keywords of 65535 each fit in 32 bits.
        m->state_record_total += ModelLoad(m->state_counts, k);
        m->link_total += ModelLoad(m->link_counts, k);
        m->param_total += ModelLoad(m->param_counts, k);
        m->final_total += ModelLoad(m->index_counts, k);
        m->ref_total += ModelLoad(m->ref_counts, k);
        m->background_total += ModelLoad(m->extra_state_counts, k);
    }
    // Widened before multiplying, since two 16-bit counts would otherwise be multiplied as int and
    // could overflow it.
    const uint32_t cells = uint32_t{m->user_count} * m->keyword_count;
    for (uint32_t i = 0; i < cells; ++i)
        if (ModelLoad(m->user_presence, i) != 0) ++m->pair_total;
    // This table has one row of keywords more than user_presence: with 2 users and 3 keywords it
    // holds 9 flags, not 6.
    for (uint32_t i = 0; i < cells + m->keyword_count; ++i)
        if (ModelLoad(m->gmm_presence, i) != 0) ++m->gmm_index_total;
}

int32_t EngineModelMaxKeywordDuration(const EngineModel* m) {
    // Starting at 1 keeps the result positive for a model with no keywords or with only zero
    // maxima.
    int32_t w = 1;
    for (uint32_t k = 0; k < m->keyword_count; ++k) {
        const int32_t high = ModelLoad(m->range_high, k);
        if (high > w) w = high;
    }
    return w;
}

// Walks the presence cells row by row, counting the nonzero ones. With 3 keywords and the rows 1 0
// 1 and 0 1 0, entry 2 is found at cell 4, so its keyword is 4 % 3 = 1. Without keywords there are
// no cells, so the modulo is never reached. The scan restarts from the first cell on each call.
int32_t EngineModelEntryKeyword(const EngineModel* m, uint32_t entry) {
    uint32_t seen = 0;
    const uint32_t cells = uint32_t{m->user_count} * m->keyword_count;
    for (uint32_t i = 0; i < cells; ++i) {
        if (ModelLoad(m->user_presence, i) == 0) continue;
        if (seen == entry) return static_cast<int32_t>(i % m->keyword_count);
        ++seen;
    }
    return -1;
}

namespace {

// The record's tables seen as the decoded view they came from: only the
// counts and arrays the validator's rules read.
SoundModelView ViewOfRecord(const EngineModel* m) {
    // Fields not copied below stay zero or null, so a validator rule that comes to read another
    // one needs it added here.
    SoundModelView v{};
    v.directory.mode_word = m->mode_word;
    v.info.keyword_count = m->keyword_count;
    v.info.user_count = m->user_count;
    v.info.keyword_level_count = m->keyword_level_count;
    v.info.user_level_count = m->user_level_count;
    v.states.state_count = m->mixture_count;
    v.states.row_count = m->row_count;
    v.states.row_length = m->row_length;
    v.states.rows_per_state = m->rows_per_state;
    v.states.rows = m->rows;
    v.gmms.gmm_count = m->gmm_count;
    v.gmms.component_count = m->component_count;
    v.gmms.feature_dim = m->feature_dim;
    v.gmms.components_per_gmm = m->components_per_gmm;
    KeywordSectionView& k = v.keywords;
    k.state_counts = m->state_counts;
    k.link_counts = m->link_counts;
    k.param_counts = m->param_counts;
    k.index_counts = m->index_counts;
    k.ref_counts = m->ref_counts;
    k.extra_state_counts = m->extra_state_counts;
    k.state_records = m->state_records;
    k.link_lists = m->link_lists;
    k.state_indices = m->state_indices;
    k.ref_records = m->ref_records;
    k.extra_states = m->extra_states;
    k.end_records = m->end_records;
    v.users.user_presence = m->user_presence;
    v.users.pair_user_gmm = m->pair_user_gmm;
    v.users.gmm_presence = m->gmm_presence;
    v.users.gmm_index = m->gmm_index;
    return v;
}

}  // namespace

int EngineModelCheck(const EngineModel* m, ModelChecks checks, ModelRule* broken) {
    const SoundModelView view = ViewOfRecord(m);
    // Every validator status other than Ok collapses into kEngineFailed; the detail reaches the
    // caller only through broken.
    return SoundModelValidate(view, checks, broken) == ModelStatus::Ok ? kEngineOk : kEngineFailed;
}
