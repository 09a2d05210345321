// Comparing keywords, acoustic states, mixtures and pairs of two models.
// A merge shares a keyword (or accepts a pair present in both models) only
// when everything that makes it up is equal, so that the merged model holds
// each input's keywords and pairs with their own contents.
#include <cstdint>
#include <cstring>

#include "model/model_extend_arrays.h"
#include "model/model_merge.h"

using namespace model_ops;

namespace {

constexpr int32_t kSame = 0;
constexpr int32_t kDifferent = 1;
constexpr int32_t kError = -1;

template <typename T>
bool SameValues(const T* a, const T* b, uint64_t count) {
    return count == 0 || std::memcmp(a, b, count * sizeof(T)) == 0;
}

// One keyword's place in its model's arrays.
struct KeywordSlices {
    const SoundModelView* v;
    uint32_t keyword;
    KeywordBases bases;
    ModelTotals totals;
};

KeywordSlices SlicesOf(const SoundModelHandle* h, uint32_t keyword) {
    const SoundModelView* v = &h->view.v5;
    return {v, keyword, SoundModelKeywordBases(v, keyword), SoundModelTotals(v)};
}

// A record index relative to the keyword's first record; outside the
// model's records a value that no valid relative index takes.
constexpr int64_t kNoRecord = INT64_MIN;
int64_t RelativeRecord(const KeywordSlices& s, uint32_t index) {
    if (index >= s.totals.state_records) return kNoRecord;
    return int64_t(index) - int64_t(s.bases.record);
}

// Compares the predecessors of two records: both a single record at the same
// place relative to their keyword, or both a list with the same entries.
int32_t CompareLinks(const KeywordSlices& p, const StateRecord& a, const KeywordSlices& q, const StateRecord& b) {
    if ((a.link >= 0) != (b.link >= 0)) return kDifferent;
    if (a.link >= 0)
        return RelativeRecord(p, uint32_t(a.link)) == RelativeRecord(q, uint32_t(b.link)) ? kSame : kDifferent;
    const uint32_t at_a = uint32_t(-int32_t(a.link)), at_b = uint32_t(-int32_t(b.link));
    if (at_a >= p.totals.link_entries || at_b >= q.totals.link_entries) return kError;
    const uint32_t count = p.v->keywords.link_lists[at_a];
    if (count != q.v->keywords.link_lists[at_b]) return kDifferent;
    if (at_a + 1 + count > p.totals.link_entries || at_b + 1 + count > q.totals.link_entries) return kError;
    for (uint32_t j = 1; j <= count; ++j)
        if (RelativeRecord(p, p.v->keywords.link_lists[at_a + j]) !=
            RelativeRecord(q, q.v->keywords.link_lists[at_b + j]))
            return kDifferent;
    return kSame;
}

int32_t CompareRecords(const SoundModelHandle* hp, const KeywordSlices& p, const SoundModelHandle* hq,
                       const KeywordSlices& q, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const StateRecord& a = p.v->keywords.state_records[p.bases.record + i];
        const StateRecord& b = q.v->keywords.state_records[q.bases.record + i];
        const int32_t states = ModelStateEqual(hp, a.state_index, hq, b.state_index);
        if (states != kSame) return states;
        if (a.span_high != b.span_high || a.span_low != b.span_low) return kDifferent;
        // The whole duration-score block.
        const int32_t span = StateRecordParamSpan(a);
        if (span < 1 || uint32_t(a.param_index) + uint32_t(span) > p.totals.param_entries ||
            uint32_t(b.param_index) + uint32_t(span) > q.totals.param_entries)
            return kError;
        if (!SameValues(p.v->keywords.state_params + a.param_index, q.v->keywords.state_params + b.param_index,
                        uint32_t(span)))
            return kDifferent;
        const int32_t links = CompareLinks(p, a, q, b);
        if (links != kSame) return links;
    }
    return kSame;
}

}  // namespace

int32_t ModelStateEqual(const SoundModelHandle* p, uint32_t state_p, const SoundModelHandle* q, uint32_t state_q) {
    if (!IsV5(p) || !IsV5(q)) return kError;
    const SoundModelView& a = p->view.v5;
    const SoundModelView& b = q->view.v5;
    if (state_p >= a.states.state_count || state_q >= b.states.state_count) return kError;
    const uint32_t rows = a.states.rows_per_state[state_p];
    if (rows != b.states.rows_per_state[state_q] || a.states.row_length != b.states.row_length) return kDifferent;
    const uint32_t stride = Pad4(a.states.row_length);
    const int16_t* row_a = a.states.rows + uint64_t(SoundModelStateRowBase(&a, state_p)) * stride;
    const int16_t* row_b = b.states.rows + uint64_t(SoundModelStateRowBase(&b, state_q)) * stride;
    for (uint32_t r = 0; r < rows; ++r)
        if (!SameValues(row_a + uint64_t(r) * stride, row_b + uint64_t(r) * stride, a.states.row_length))
            return kDifferent;
    return kSame;
}

int32_t ModelMixtureEqual(const SoundModelHandle* p, uint32_t mixture_p, const SoundModelHandle* q,
                          uint32_t mixture_q) {
    if (!IsV5(p) || !IsV5(q)) return kError;
    const SoundModelView& a = p->view.v5;
    const SoundModelView& b = q->view.v5;
    if (mixture_p >= a.gmms.gmm_count || mixture_q >= b.gmms.gmm_count) return kError;
    const uint32_t components = a.gmms.components_per_gmm[mixture_p];
    if (components != b.gmms.components_per_gmm[mixture_q] || a.gmms.feature_dim != b.gmms.feature_dim)
        return kDifferent;
    const uint32_t base_a = SoundModelMixtureComponentBase(&a, mixture_p);
    const uint32_t base_b = SoundModelMixtureComponentBase(&b, mixture_q);
    if (!SameValues(a.gmms.component_consts + base_a, b.gmms.component_consts + base_b, components)) return kDifferent;
    const uint32_t stride = Pad4(a.gmms.feature_dim);
    for (uint32_t c = 0; c < components; ++c) {
        const uint64_t at_a = uint64_t(base_a + c) * stride, at_b = uint64_t(base_b + c) * stride;
        if (!SameValues(a.gmms.component_means + at_a, b.gmms.component_means + at_b, a.gmms.feature_dim) ||
            !SameValues(a.gmms.component_precisions + at_a, b.gmms.component_precisions + at_b, a.gmms.feature_dim))
            return kDifferent;
    }
    return kSame;
}

int32_t ModelKeywordEqual(const SoundModelHandle* hp, uint32_t keyword_p, const SoundModelHandle* hq,
                          uint32_t keyword_q) {
    if (!IsV5(hp) || !IsV5(hq)) return kError;
    if (keyword_p >= hp->view.v5.info.keyword_count || keyword_q >= hq->view.v5.info.keyword_count) return kError;
    const KeywordSlices p = SlicesOf(hp, keyword_p), q = SlicesOf(hq, keyword_q);
    const KeywordSectionView& a = p.v->keywords;
    const KeywordSectionView& b = q.v->keywords;
    const uint32_t i = keyword_p, j = keyword_q;

    // 1-2. Name, binding, duration range, carried parameter.
    char name_a[kNameBufferSize], name_b[kNameBufferSize];
    if (SoundModelKeywordName(hp, int32_t(i), name_a) != ModelStatus::Ok ||
        SoundModelKeywordName(hq, int32_t(j), name_b) != ModelStatus::Ok)
        return kError;
    if (std::strcmp(name_a, name_b) != 0) return kDifferent;
    if (KeywordBound(*p.v, i) != KeywordBound(*q.v, j)) return kDifferent;
    if (a.range_low[i] != b.range_low[j] || a.range_high[i] != b.range_high[j] ||
        a.keyword_param_a[i] != b.keyword_param_a[j])
        return kDifferent;
    // 3. Threshold rows.
    const uint32_t levels = p.v->info.keyword_level_count;
    if (levels != q.v->info.keyword_level_count) return kDifferent;
    if (!SameValues(a.keyword_thresholds + uint64_t(i) * levels, b.keyword_thresholds + uint64_t(j) * levels, levels))
        return kDifferent;
    // 4. Hold-off ceiling and the sizes of the search network. The lists a
    // keyword's records name are compared entry by entry below; how many
    // entries its part of link_lists holds is layout (an operation may put
    // an empty entry in front), not content.
    if (a.keyword_param_b[i] != b.keyword_param_b[j] || a.state_counts[i] != b.state_counts[j] ||
        a.param_counts[i] != b.param_counts[j] || a.index_counts[i] != b.index_counts[j] ||
        a.ref_counts[i] != b.ref_counts[j])
        return kDifferent;
    // 5. Every search state: its acoustic state, durations, scores and predecessors.
    const int32_t records = CompareRecords(hp, p, hq, q, a.state_counts[i]);
    if (records != kSame) return records;
    // 6. Final states.
    for (uint32_t f = 0; f < a.index_counts[i]; ++f)
        if (RelativeRecord(p, a.state_indices[p.bases.index + f]) !=
            RelativeRecord(q, b.state_indices[q.bases.index + f]))
            return kDifferent;
    // 7. Segment checks, every field, the record index relative to the keyword.
    for (uint32_t r = 0; r < a.ref_counts[i]; ++r) {
        StateRefRecord ra = a.ref_records[p.bases.ref + r];
        StateRefRecord rb = b.ref_records[q.bases.ref + r];
        if (RelativeRecord(p, ra.state_record) != RelativeRecord(q, rb.state_record)) return kDifferent;
        ra.state_record = rb.state_record = 0;
        if (std::memcmp(&ra, &rb, sizeof ra) != 0) return kDifferent;
    }
    // 8. Hold-off margin and the background states.
    if (a.keyword_param_c[i] != b.keyword_param_c[j] || a.extra_state_counts[i] != b.extra_state_counts[j])
        return kDifferent;
    for (uint32_t e = 0; e < a.extra_state_counts[i]; ++e) {
        const int32_t states =
            ModelStateEqual(hp, a.extra_states[p.bases.extra + e], hq, b.extra_states[q.bases.extra + e]);
        if (states != kSame) return states;
    }
    // 9-10. Keyword-end settings, score statistics, hold-off length.
    if (std::memcmp(&a.end_records[i], &b.end_records[j], sizeof(KeywordEndRecord)) != 0 ||
        std::memcmp(&a.user_score_stats[i], &b.user_score_stats[j], sizeof(UserScoreStats)) != 0)
        return kDifferent;
    if (a.keyword_param_d[i] != b.keyword_param_d[j]) return kDifferent;
    return kSame;
}

namespace {

// The user whose row of user_presence holds the pair of ordinal `ordinal`, or -1.
int32_t UserOfPair(const SoundModelView& v, uint32_t ordinal) {
    const uint32_t n = v.info.keyword_count;
    const uint32_t entries = uint32_t(v.info.user_count) * n;
    uint32_t seen = 0;
    for (uint32_t e = 0; e < entries; ++e) {
        if (v.users.user_presence[e] == 0) continue;
        if (seen == ordinal) return int32_t(e / n);
        ++seen;
    }
    return -1;
}

}  // namespace

int32_t ModelPairEqual(const SoundModelHandle* p, uint32_t ordinal_p, const SoundModelHandle* q, uint32_t ordinal_q) {
    if (!IsV5(p) || !IsV5(q)) return kError;
    const SoundModelView& a = p->view.v5;
    const SoundModelView& b = q->view.v5;
    const int32_t user_a = UserOfPair(a, ordinal_p), user_b = UserOfPair(b, ordinal_q);
    if (user_a < 0 || user_b < 0) return kError;
    if (ordinal_p >= SoundModelTotals(&a).gmm_entries || ordinal_q >= SoundModelTotals(&b).gmm_entries) return kError;
    char name_a[kNameBufferSize], name_b[kNameBufferSize];
    if (SoundModelUserName(p, user_a, name_a) != ModelStatus::Ok ||
        SoundModelUserName(q, user_b, name_b) != ModelStatus::Ok)
        return kError;
    if (std::strcmp(name_a, name_b) != 0) return kDifferent;
    int32_t mixtures = ModelMixtureEqual(p, a.users.pair_user_gmm[ordinal_p], q, b.users.pair_user_gmm[ordinal_q]);
    if (mixtures != kSame) return mixtures;
    mixtures = ModelMixtureEqual(p, a.users.gmm_index[ordinal_p], q, b.users.gmm_index[ordinal_q]);
    if (mixtures != kSame) return mixtures;
    // What the pair carries besides its mixtures.
    const uint32_t levels = a.info.user_level_count;
    if (levels != b.info.user_level_count || a.users.pair_param[ordinal_p] != b.users.pair_param[ordinal_q])
        return kDifferent;
    if (!SameValues(a.users.pair_thresholds + uint64_t(ordinal_p) * levels,
                    b.users.pair_thresholds + uint64_t(ordinal_q) * levels, levels))
        return kDifferent;
    return kSame;
}
