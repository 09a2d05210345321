#include "engine/engine_model.h"

#include "model/sound_model_view.h"

void EngineModelFromView(EngineModel* m, const SoundModelView& view)
{
    *m = EngineModel{};
    m->mode_word = view.directory.mode_word;
    m->keyword_count = view.info.keyword_count;
    m->user_count = view.info.user_count;
    m->keyword_level_count = view.info.keyword_level_count;
    m->user_level_count = view.info.user_level_count;
    m->score_coef_a = view.info.score_coef_a;
    m->score_coef_b = view.info.score_coef_b;
    m->score_shift = view.info.score_shift;
    m->frame_skip = view.info.frame_skip;
    m->steps_per_frame = view.info.steps_per_frame;
    m->score_renorm_interval = view.info.score_renorm_interval;
    m->normaliser_param = view.info.normaliser_param;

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
    m->keyword_param = kw.keyword_param;
    m->range_low = kw.range_low;
    m->range_high = kw.range_high;
    m->keyword_thresholds = kw.keyword_thresholds;
    m->keyword_param_b = kw.keyword_param_b;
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
    m->keyword_param_c = kw.keyword_param_c;
    m->extra_state_counts = kw.extra_state_counts;
    m->extra_states = kw.extra_states;
    m->end_records = kw.end_records;
    m->keyword_param_d = kw.keyword_param_d;

    m->user_presence = view.users.user_presence;
    m->pair_user_gmm = view.users.pair_user_gmm;
    m->gmm_presence = view.users.gmm_presence;
    m->gmm_index = view.users.gmm_index;
    m->pair_thresholds = view.users.pair_thresholds;

    /* Totals summed wide, whatever the 16-bit sums stored in the model say. */
    for (uint32_t k = 0; k < m->keyword_count; ++k) {
        m->state_record_total += ModelLoad(m->state_counts, k);
        m->link_total += ModelLoad(m->link_counts, k);
        m->param_total += ModelLoad(m->param_counts, k);
        m->final_total += ModelLoad(m->index_counts, k);
        m->ref_total += ModelLoad(m->ref_counts, k);
        m->background_total += ModelLoad(m->extra_state_counts, k);
    }
    const uint32_t cells = uint32_t{m->user_count} * m->keyword_count;
    for (uint32_t i = 0; i < cells; ++i)
        if (ModelLoad(m->user_presence, i) != 0)
            ++m->pair_total;
    for (uint32_t i = 0; i < cells + m->keyword_count; ++i)
        if (ModelLoad(m->gmm_presence, i) != 0)
            ++m->gmm_index_total;
}

int32_t EngineModelMaxKeywordDuration(const EngineModel* m)
{
    int32_t w = 1;
    for (uint32_t k = 0; k < m->keyword_count; ++k) {
        const int32_t high = ModelLoad(m->range_high, k);
        if (high > w)
            w = high;
    }
    return w;
}

int32_t EngineModelEntryKeyword(const EngineModel* m, uint32_t entry)
{
    uint32_t seen = 0;
    const uint32_t cells = uint32_t{m->user_count} * m->keyword_count;
    for (uint32_t i = 0; i < cells; ++i) {
        if (ModelLoad(m->user_presence, i) == 0)
            continue;
        if (seen == entry)
            return static_cast<int32_t>(i % m->keyword_count);
        ++seen;
    }
    return -1;
}

int EngineModelCheckSearch(const EngineModel* m)
{
    const uint32_t records = m->state_record_total;
    /* Every keyword's tables must be there: one background mixture each, and
     * 80 coefficients per row (79 values and the zero lane). */
    if (m->keyword_count == 0 || m->background_total != m->keyword_count || m->keyword_level_count == 0)
        return kEngineFailed;
    if (pad4(m->row_length) != 80)
        return kEngineFailed;
    uint64_t rows = 0;
    for (uint32_t q = 0; q < m->mixture_count; ++q)
        rows += ModelLoad(m->rows_per_state, q);
    if (rows != m->row_count)
        return kEngineFailed;

    for (uint32_t i = 0; i < records; ++i) {
        const StateRecord r = ModelLoad(m->state_records, i);
        if (r.state_index >= m->mixture_count)
            return kEngineFailed;
        if (r.link >= 0) {
            if (static_cast<uint32_t>(r.link) >= records)
                return kEngineFailed;
        } else {
            const uint32_t at = static_cast<uint32_t>(-int32_t{r.link});
            if (at >= m->link_total)
                return kEngineFailed;
            const uint32_t count = ModelLoad(m->link_lists, at);
            if (uint64_t{at} + count >= m->link_total)
                return kEngineFailed;
            for (uint32_t j = 0; j < count; ++j)
                if (ModelLoad(m->link_lists, at + 1 + j) >= records)
                    return kEngineFailed;
        }
        const int32_t dmin = r.span_low < 0 ? -int32_t{r.span_low} : int32_t{r.span_low};
        if (r.span_high >= dmin && uint64_t{r.param_index} + uint32_t(r.span_high - dmin) >= m->param_total)
            return kEngineFailed;
    }
    for (uint32_t j = 0; j < m->final_total; ++j)
        if (ModelLoad(m->state_indices, j) >= records)
            return kEngineFailed;
    for (uint32_t j = 0; j < m->ref_total; ++j)
        if (ModelLoad(m->ref_records, j).state_record >= records)
            return kEngineFailed;
    for (uint32_t b = 0; b < m->background_total; ++b)
        if (ModelLoad(m->extra_states, b) >= m->mixture_count)
            return kEngineFailed;
    return kEngineOk;
}

int EngineModelCheckUsers(const EngineModel* m)
{
    if (m->pair_total == 0)
        return kEngineOk;
    if (pad4(m->feature_dim) != 40 || m->user_level_count == 0 || m->gmm_index_total < m->pair_total)
        return kEngineFailed;
    uint64_t components = 0;
    for (uint32_t g = 0; g < m->gmm_count; ++g)
        components += ModelLoad(m->components_per_gmm, g);
    if (components != m->component_count)
        return kEngineFailed;
    for (uint32_t j = 0; j < m->pair_total; ++j)
        if (ModelLoad(m->pair_user_gmm, j) >= m->gmm_count || ModelLoad(m->gmm_index, j) >= m->gmm_count)
            return kEngineFailed;
    return kEngineOk;
}

int EngineModelCheckEndRecords(const EngineModel* m, uint32_t end_detection_mask)
{
    /* The history has room for the maximum wait; a window beyond it would
     * outgrow that room before the wait check applies. */
    for (uint32_t k = 0; k < m->keyword_count && k < 32; ++k) {
        const KeywordEndRecord r = ModelLoad(m->end_records, k);
        if ((end_detection_mask >> k & 1u) != 0 && r.window > r.max_wait)
            return kEngineFailed;
    }
    return kEngineOk;
}
