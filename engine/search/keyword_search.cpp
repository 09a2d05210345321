#include "engine/search/keyword_search.h"

#include <vector>

#include "engine/fixed_point.h"
#include "engine/search/search_kernels.h"
#include "engine/search/state_update.h"
#include "engine/threshold_index.h"

namespace {

using search_state_update::BackgroundRing;
using search_state_update::kNoPathScore;
using search_state_update::RingIndex;

int32_t AbsDuration(int8_t span_low) { return span_low < 0 ? -int32_t{span_low} : int32_t{span_low}; }

/* Predecessors of state record i: the single link or the list it points to. */
void ForEachPredecessor(const EngineModel* model, uint32_t i, auto&& visit) {
    const StateRecord record = ModelLoad(model->state_records, i);
    if (record.link >= 0) {
        visit(static_cast<uint32_t>(record.link));
        return;
    }
    const uint32_t at = static_cast<uint32_t>(-int32_t{record.link});
    const uint32_t count = ModelLoad(model->link_lists, at);
    for (uint32_t j = 0; j < count; ++j) visit(uint32_t{ModelLoad(model->link_lists, at + 1 + j)});
}

/* Ring lengths and totals that the layout needs, computed from the model
 * alone so that sizing and init see the same numbers. */
struct SearchPlan {
    std::vector<uint16_t> state_ring_length;
    std::vector<uint16_t> mixture_ring_length;
    uint32_t state_ring_total = 0;
    uint32_t mixture_ring_total = 0;
    uint32_t predecessor_total = 0;
    uint32_t duration_term_total = 0;
};

void BuildPlan(const EngineModel* model, SearchPlan* plan) {
    const uint32_t states = model->state_record_total;
    plan->state_ring_length.assign(states, 1);
    plan->mixture_ring_length.assign(model->mixture_count, 1);
    for (uint32_t i = 0; i < states; ++i) {
        const StateRecord record = ModelLoad(model->state_records, i);
        const uint16_t dmax = record.span_high;
        /* A predecessor is read back up to dmax frames, plus its current slot. */
        uint32_t count = 0;
        ForEachPredecessor(model, i, [&](uint32_t r) {
            const uint16_t need = static_cast<uint16_t>(dmax + 1);
            if (plan->state_ring_length[r] < need) plan->state_ring_length[r] = need;
            ++count;
        });
        plan->predecessor_total += count;
        /* The cumulative scores are read back dmax frames, plus the current slot. */
        uint16_t& mixture_length = plan->mixture_ring_length[record.state_index];
        if (mixture_length < dmax + 1) mixture_length = static_cast<uint16_t>(dmax + 1);
        const int32_t dmin = AbsDuration(record.span_low);
        if (dmax >= dmin) plan->duration_term_total += static_cast<uint32_t>(dmax - dmin + 1);
    }
    for (uint16_t n : plan->state_ring_length) plan->state_ring_total += n;
    for (uint16_t n : plan->mixture_ring_length) plan->mixture_ring_total += n;
}

void SetSizes(KeywordSearch* s, const EngineModel* model, const SearchPlan& plan) {
    s->model = model;
    s->keyword_count = model->keyword_count;
    s->state_count = model->state_record_total;
    s->final_count = model->final_total;
    s->segment_count = model->ref_total;
    s->background_count = model->background_total;
    s->max_duration = EngineModelMaxKeywordDuration(model);
    int32_t dmin = 0;
    for (uint32_t k = 0; k < model->keyword_count; ++k) {
        const int32_t low = ModelLoad(model->range_low, k);
        if (k == 0 || low < dmin) dmin = low;
    }
    s->min_duration = dmin;
    s->state_ring_total = plan.state_ring_total;
    s->mixture_ring_total = plan.mixture_ring_total;
    s->state_ring_storage = 2 * plan.state_ring_total + kRingGuard;
    s->mixture_ring_storage = 2 * plan.mixture_ring_total + kRingGuard;
    s->predecessor_total = plan.predecessor_total;
    s->duration_term_total = plan.duration_term_total;
    s->renorm_period = int32_t{model->score_renorm_interval} + 1;
}

/* The background rings and the guard after them (the vector kernels read
 * whole blocks past a run's end). */
size_t BackgroundRingStorage(const KeywordSearch* s) {
    return size_t{s->background_count} * uint32_t(s->max_duration) + kRingGuard;
}

/* Places every array of the search; the one routine for sizing and init. */
void Layout(KeywordSearch* s, BufferCarver* c) {
    const uint32_t q = s->model->mixture_count;
    s->threshold_index = BufferCarverTake<int16_t>(c, s->keyword_count);
    s->hypotheses = BufferCarverTake<KeywordHypothesis>(c, s->keyword_count);
    s->final_keyword = BufferCarverTake<int16_t>(c, s->final_count);
    s->state_keyword = BufferCarverTake<uint16_t>(c, s->state_count);
    s->state_ring_length = BufferCarverTake<uint16_t>(c, s->state_count);
    KeywordMixtureBankLayoutCache(&s->bank, s->model, c);
    s->state_ring_offset = BufferCarverTake<uint32_t>(c, s->state_count);
    s->state_score_ring = BufferCarverTake<int32_t>(c, s->state_ring_storage);
    s->state_position = BufferCarverTake<uint16_t>(c, s->state_count);
    s->mixture_ring_length = BufferCarverTake<uint16_t>(c, q);
    s->mixture_ring_offset = BufferCarverTake<uint32_t>(c, q);
    s->mixture_score_ring = BufferCarverTake<int32_t>(c, s->mixture_ring_storage);
    s->mixture_position = BufferCarverTake<uint16_t>(c, q);
    s->background_ring = BufferCarverTake<int32_t>(c, BackgroundRingStorage(s));
    s->state_start_ring = BufferCarverTake<int16_t>(c, s->state_ring_storage);
    s->holdoff = BufferCarverTake<int16_t>(c, s->keyword_count);
    s->background_sum = BufferCarverTake<int32_t>(c, s->background_count);
    s->background_span_average = BufferCarverTake<int32_t>(c, s->background_count);
    s->background_frames = BufferCarverTake<int16_t>(c, s->background_count);
    s->segment_score = BufferCarverTake<int16_t>(c, s->segment_count);
    s->states = BufferCarverTake<SearchNetworkState>(c, s->state_count);
    s->predecessors = BufferCarverTake<uint32_t>(c, s->predecessor_total);
    s->duration_terms = BufferCarverTake<int32_t>(c, size_t{s->duration_term_total} + kSearchLanePadding);
    s->final_state = BufferCarverTake<uint32_t>(c, s->final_count);
    s->first_segment = BufferCarverTake<uint32_t>(c, size_t{s->keyword_count} + 1);
    s->background_mixture = BufferCarverTake<uint32_t>(c, s->background_count);
    KeywordMixtureBankLayoutRows(&s->bank, c);
}

/* Owner of entry j of a per-keyword array with the given counts. */
void FillOwners(const uint16_t* counts, uint32_t keywords, auto&& assign) {
    uint32_t j = 0;
    for (uint32_t k = 0; k < keywords; ++k) {
        const uint32_t n = ModelLoad(counts, k);
        for (uint32_t i = 0; i < n; ++i) assign(j++, k);
    }
}

void PrepareTables(KeywordSearch* s, const SearchPlan& plan) {
    const EngineModel* model = s->model;
    FillOwners(model->state_counts, s->keyword_count,
               [&](uint32_t j, uint32_t k) { s->state_keyword[j] = static_cast<uint16_t>(k); });
    FillOwners(model->index_counts, s->keyword_count,
               [&](uint32_t j, uint32_t k) { s->final_keyword[j] = static_cast<int16_t>(k); });
    for (uint32_t j = 0; j < s->final_count; ++j) s->final_state[j] = ModelLoad(model->state_indices, j);

    uint32_t segment = 0;
    for (uint32_t k = 0; k < s->keyword_count; ++k) {
        s->first_segment[k] = segment;
        segment += ModelLoad(model->ref_counts, k);
    }
    s->first_segment[s->keyword_count] = segment;
    for (uint32_t b = 0; b < s->background_count; ++b) s->background_mixture[b] = ModelLoad(model->extra_states, b);

    /* Each ring twice in a row. */
    uint32_t offset = 0;
    for (uint32_t i = 0; i < s->state_count; ++i) {
        s->state_ring_length[i] = plan.state_ring_length[i];
        s->state_ring_offset[i] = offset;
        offset += 2u * plan.state_ring_length[i];
    }
    offset = 0;
    for (uint32_t q = 0; q < model->mixture_count; ++q) {
        s->mixture_ring_length[q] = plan.mixture_ring_length[q];
        s->mixture_ring_offset[q] = offset;
        offset += 2u * plan.mixture_ring_length[q];
    }

    uint32_t predecessor = 0;
    uint32_t term = 0;
    for (uint32_t i = 0; i < s->state_count; ++i) {
        const StateRecord record = ModelLoad(model->state_records, i);
        SearchNetworkState& st = s->states[i];
        st.min_duration = static_cast<uint16_t>(AbsDuration(record.span_low));
        st.max_duration = record.span_high;
        st.mixture = record.state_index;
        st.keyword = s->state_keyword[i];
        st.entry = record.span_low < 0 ? 1 : 0;
        st.first_predecessor = predecessor;
        uint32_t count = 0;
        ForEachPredecessor(model, i, [&](uint32_t r) {
            s->predecessors[predecessor++] = r;
            ++count;
        });
        st.predecessor_count = static_cast<uint16_t>(count);
        st.first_duration_term = term;
        for (int32_t d = st.max_duration; d >= st.min_duration; --d) {
            /* The duration part of a candidate does not depend on the frame;
             * stored longest duration first, as the lanes take them. */
            const int16_t score = ModelLoad(model->state_params, record.param_index + uint32_t(d - st.min_duration));
            const int16_t doubled = fx::saturate(int32_t{score} * 2);
            s->duration_terms[term++] = (int32_t{doubled} * model->duration_weight) >> 10;
        }
    }
    for (int32_t k = 0; k < kSearchLanePadding; ++k) s->duration_terms[term++] = 0;
    KeywordMixtureBankLoad(&s->bank, model);
}

/* ---- One step, phase by phase ---------------------------------------------- */

/* Once per step: score every mixture into its ring and every background into
 * its sums and cumulative ring. Returns false when a score hit a limit. */
bool ScoreMixtures(KeywordSearch* s) {
    bool ok = true;
    KeywordMixtureBankScoreAll(&s->bank, &s->features);
    for (uint32_t q = 0; q < s->bank.mixture_count; ++q) {
        const int16_t score = s->bank.cached_scores[q];
        /* The running sum: the frame before sits at position + length - 1. */
        int32_t* ring = s->mixture_score_ring + s->mixture_ring_offset[q];
        const uint32_t position = s->mixture_position[q];
        const uint32_t length = s->mixture_ring_length[q];
        const int32_t sum = fx::L_wrapping_add(ring[position + length - 1], score);
        ring[position] = sum;
        ring[position + length] = sum;
        if (score == fx::MIN_16 || score == fx::MAX_16) ok = false;
    }
    const int32_t p = s->background_position;
    for (uint32_t b = 0; b < s->background_count; ++b) {
        int16_t score = fx::MIN_16;
        KeywordMixtureScore(&s->bank, s->background_mixture[b], &s->features, &score);
        if (score == fx::MIN_16 || score == fx::MAX_16) ok = false;
        if (s->background_frames[b] < fx::MAX_16) {
            s->background_sum[b] = fx::L_add(s->background_sum[b], score);
            s->background_frames[b] = static_cast<int16_t>(s->background_frames[b] + 1);
        } else {
            s->background_sum[b] = score;
            s->background_frames[b] = 1;
        }
        int32_t* ring = BackgroundRing(s, b);
        ring[p] =
            s->frame == 0 ? int32_t{score} : fx::L_wrapping_add(score, ring[fx::ring_wrap(p - 1, s->max_duration)]);
    }
    return ok;
}

/* The state update with the fastest kernels the processor offers, or the
 * plain loops when the search is told so. */
void UpdateStates(KeywordSearch* s) {
    const SearchKernels& kernels = s->portable_kernels ? SearchPortableKernels() : SelectedKernels(kSearchKernelSet);
    kernels.update_states(s);
}

/* 128 * a / b through the normalised division. */
int32_t ScaledAverage(int32_t a, int32_t b) {
    const fx::DivNorm r = fx::div_norm(a, b);
    return fx::L_shl(r.mantissa, static_cast<int16_t>(r.exponent - 8));
}

void RejectKeyword(KeywordSearch* s, uint32_t k) {
    s->hypotheses[k].score = fx::MIN_16;
    s->hypotheses[k].detected = 0;
}

/* Segment checks of keyword k, run when some keyword was marked. */
void CheckSegments(KeywordSearch* s, uint32_t k) {
    const EngineModel* model = s->model;
    const uint32_t begin = s->first_segment[k];
    const uint32_t end = s->first_segment[k + 1];
    if (begin == end) return;
    const int32_t F = s->frame;
    const int32_t W = s->max_duration;
    const int32_t p = s->background_position;
    const int16_t D = s->hypotheses[k].duration;
    const int16_t keyword_score = s->hypotheses[k].score;
    const int32_t* background = BackgroundRing(s, k);

    /* First pass: each segment's own score at its end, b frames back. */
    for (uint32_t j = begin; j < end; ++j) {
        const StateRefRecord ref = ModelLoad(model->ref_records, j);
        const uint32_t st = ref.state_record;
        const int32_t length = s->state_ring_length[st];
        /* The segment ends b frames before now. Its slot is looked up only
         * when the state's own ring still holds that frame (0 <= b < ring
         * length); further back the slot holds a later frame. */
        int32_t slot = -1;
        int32_t b = 0;
        if (model->segment_position_divisor != 0) {
            b = (int32_t{D} * ref.position_ratio) / model->segment_position_divisor;
            if (b >= 0 && b < length) {
                slot = int32_t{s->state_position[st]} - b;
                if (slot < 0) slot += length;
            }
        }
        if (slot < 0) {
            s->segment_score[j] = fx::MIN_16;
            break;
        }
        const uint32_t at = s->state_ring_offset[st] + uint32_t(slot);
        const int32_t path = s->state_score_ring[at];
        const int16_t path_length = s->state_start_ring[at];
        /* F <= D_s: the path starts at or before the first frame (compared,
         * not subtracted, so that F at its ceiling cannot overflow). */
        const int32_t g0 = F <= path_length ? 0 : background[RingIndex(p - b - path_length, W)];
        const int32_t g = fx::L_sub(background[RingIndex(p - b, W)], g0);
        s->segment_score[j] =
            KeywordPathScore(fx::L_sub(path, g0), g, path_length, model->score_scale, model->path_weight);
        /* Start deviation: the segment's path should start where the keyword's
         * path starts, (t - b - D_s) against (t - D). */
        if (ref.max_start_deviation != fx::MIN_16) {
            const int16_t diff = fx::wrapping_sub(fx::wrapping_sub(D, static_cast<int16_t>(b)), path_length);
            if (ref.max_start_deviation < fx::abs_s(diff)) RejectKeyword(s, k);
        }
    }

    /* Second pass: the keyword score must lie within the segment's ratios. */
    for (uint32_t j = begin; j < end; ++j) {
        const int16_t seg = s->segment_score[j];
        if (seg == fx::MIN_16) break;
        const StateRefRecord ref = ModelLoad(model->ref_records, j);
        int32_t lo = (int32_t{ref.low_ratio} * seg) >> 13;
        int32_t hi = (int32_t{ref.high_ratio} * seg) >> 13;
        if (seg < 0) {
            const int32_t t = lo;
            lo = hi;
            hi = t;
        }
        if (ref.low_ratio != fx::MIN_16 && keyword_score < lo) RejectKeyword(s, k);
        if (ref.high_ratio != fx::MAX_16 && hi < keyword_score) RejectKeyword(s, k);
    }

    /* Third pass: consecutive segments must step by at least the step ratio. */
    for (uint32_t j = begin; j + 1 < end; ++j) {
        if (s->segment_score[j] == fx::MIN_16) break;
        const StateRefRecord ref = ModelLoad(model->ref_records, j);
        if (ref.step_ratio == fx::MIN_16) continue;
        const int16_t delta = fx::wrapping_sub(s->segment_score[j + 1], s->segment_score[j]);
        const int32_t limit = (int32_t{ref.step_ratio} * keyword_score) >> 15;
        if (keyword_score > 0 && delta < limit) RejectKeyword(s, k);
        if (keyword_score < 0 && delta > limit) RejectKeyword(s, k);
    }
}

/* Once per step, after the state update: the keywords' best complete paths
 * against their thresholds and segment checks. */
void Decide(KeywordSearch* s) {
    const EngineModel* model = s->model;
    const int32_t F = s->frame;
    const int32_t W = s->max_duration;
    const int32_t p = s->background_position;
    for (uint32_t k = 0; k < s->keyword_count; ++k) s->hypotheses[k] = KeywordHypothesis{fx::MIN_16, 0, 0, 0, 0};
    s->detected = 0;
    if (F < s->min_duration - 1) return;

    for (uint32_t j = 0; j < s->final_count; ++j) {
        const uint32_t k = static_cast<uint32_t>(s->final_keyword[j]);
        const uint32_t a = s->final_state[j];
        const uint32_t now = s->state_ring_offset[a] + s->state_position[a];
        const int32_t path = s->state_score_ring[now];
        const int16_t D = s->state_start_ring[now];
        const int16_t h = static_cast<int16_t>(D < W - 1 ? D : W - 1);
        const int32_t* background = BackgroundRing(s, k);
        const int32_t g0 = F < D ? 0 : background[RingIndex(p - h, W)]; /* F - D < 0 */
        const int32_t g = fx::L_sub(background[p], g0);
        const int16_t score = KeywordPathScore(fx::L_sub(path, g0), g, D, model->score_scale, model->path_weight);
        KeywordHypothesis& hyp = s->hypotheses[k];
        if (score > hyp.score) hyp = KeywordHypothesis{score, D, h, g, 0};
        s->background_span_average[k] = ScaledAverage(hyp.background_span_score, hyp.clipped_duration);
    }

    const uint32_t levels = model->keyword_level_count;
    for (uint32_t k = 0; k < s->keyword_count; ++k) {
        const int16_t threshold = ModelLoad(model->keyword_thresholds, k * levels + uint32_t(s->threshold_index[k]));
        KeywordHypothesis& hyp = s->hypotheses[k];
        if (threshold < hyp.score && hyp.duration >= int32_t{ModelLoad(model->range_low, k)}) {
            hyp.detected = 1;
            s->detected = 1;
        }
    }
    if (!s->detected) return;
    for (uint32_t k = 0; k < s->keyword_count; ++k) CheckSegments(s, k);
    s->detected = 0;
    for (uint32_t k = 0; k < s->keyword_count; ++k)
        if (s->hypotheses[k].detected) s->detected = 1;
}

/* Once per step, after the decision: a keyword goes on hold while its best
 * path is weak and the background over that span is clearly above its
 * long-run average. */
void UpdateHoldoffs(KeywordSearch* s) {
    const EngineModel* model = s->model;
    for (uint32_t k = 0; k < s->keyword_count; ++k)
        if (s->holdoff[k] > 0) s->holdoff[k] = static_cast<int16_t>(s->holdoff[k] - 1);
    for (uint32_t k = 0; k < s->keyword_count; ++k) {
        const int16_t ceiling = ModelLoad(model->holdoff_ceiling, k);
        if (ceiling == fx::MIN_16) continue;
        const int32_t average = ScaledAverage(s->background_sum[k], s->background_frames[k]);
        const int16_t margin = fx::saturate(fx::L_sub(s->background_span_average[k], average));
        if (s->max_duration < s->frame && s->hypotheses[k].score < ceiling &&
            ModelLoad(model->holdoff_margin, k) < margin)
            s->holdoff[k] = ModelLoad(model->holdoff_length, k);
    }
}

/* What the renormalisation subtracts, given the best score in the state
 * rings: the best score itself when it is at least -32768, so that it
 * becomes 0. Below that, the whole multiple of -32768 that brings it back
 * into -32768..-1: a stream whose scores fall by more than 32768 between two
 * renormalisations is pulled back every time, instead of sinking by the
 * difference each period until its paths reach the no-path value (after
 * some hours of a quiet background). While no state holds a path
 * yet (best at or below the no-path value), the rings move up by 32768.
 * Either way every value moves by the same amount, so no difference that a
 * decision reads changes. */
int32_t RenormalisationOffset(int32_t best) {
    if (best >= fx::MIN_16 || best <= kNoPathScore) return fx::max32(best, fx::MIN_16);
    const int32_t gap = fx::MIN_16 - best;     /* 32 bits: 1 .. 2^30 - 32769 */
    const int32_t steps = (gap + 32767) >> 15; /* ceil(gap / 32768): 1 .. 32767 */
    return steps * fx::MIN_16;                 /* -32768 .. -2^30 + 32768; best - offset in -32768..-1 */
}

/* Once per step, last: every ring moves on by one frame. */
void AdvanceRings(KeywordSearch* s) {
    for (uint32_t q = 0; q < s->bank.mixture_count; ++q) {
        const uint16_t next = static_cast<uint16_t>(s->mixture_position[q] + 1);
        s->mixture_position[q] = next == s->mixture_ring_length[q] ? uint16_t{0} : next;
    }
    for (uint32_t i = 0; i < s->state_count; ++i) {
        const uint16_t next = static_cast<uint16_t>(s->state_position[i] + 1);
        s->state_position[i] = next == s->state_ring_length[i] ? uint16_t{0} : next;
    }
    s->background_position = s->background_position + 1 == s->max_duration ? 0 : s->background_position + 1;
}

}  // namespace

int16_t KeywordPathScore(int32_t path_score, int32_t background, int16_t length, int32_t score_scale,
                         int32_t path_weight) {
    const int32_t weighted = fx::L_saturate(fx::Mpy_32_32_exact(path_score, path_weight) >> 28);
    const int32_t v = fx::L_sub(weighted, background);
    const int32_t u = fx::L_saturate(fx::Mpy_32_32_exact(v, score_scale) >> 31);
    const fx::DivNorm r = fx::div_norm(u, length);
    return fx::saturate(fx::L_shl(r.mantissa, static_cast<int16_t>(r.exponent - 4))); /* ~2048 * u / D */
}

int KeywordSearchGetBufferSize(const EngineModel* model, size_t* size) {
    *size = 0;
    if (model == nullptr) return kEngineMissing;
    if (EngineModelCheck(model, ModelChecks{kEngineSearchChecks}) != kEngineOk) return kEngineFailed;
    SearchPlan plan;
    BuildPlan(model, &plan);
    KeywordSearch sizing{};
    SetSizes(&sizing, model, plan);
    BufferCarver carver = BufferCarverForSizing();
    Layout(&sizing, &carver);
    if (carver.overflow) return kEngineFailed;
    *size = carver.used;
    return kEngineOk;
}

int KeywordSearchInit(KeywordSearch* search, const EngineModel* model, const uint8_t* sensitivities, void* buffer,
                      size_t size) {
    if (search == nullptr || model == nullptr || buffer == nullptr) return kEngineMissing;
    if (EngineModelCheck(model, ModelChecks{kEngineSearchChecks}) != kEngineOk) return kEngineFailed;
    SearchPlan plan;
    BuildPlan(model, &plan);
    *search = KeywordSearch{};
    SetSizes(search, model, plan);
    BufferCarver carver = BufferCarverForBuffer(buffer, size);
    Layout(search, &carver);
    if (carver.overflow || carver.used != size) return kEngineFailed;
    PrepareTables(search, plan);
    KeywordSearchSetSensitivities(search, sensitivities);
    return KeywordSearchReset(search);
}

int KeywordSearchReset(KeywordSearch* s) {
    KeywordMixtureBankClearCache(&s->bank);
    s->frame = 0;
    s->frames_since_renorm = 0;
    s->background_position = 0;
    s->detected = 0;
    for (uint32_t i = 0; i < s->state_count; ++i) s->state_position[i] = 0;
    for (uint32_t q = 0; q < s->bank.mixture_count; ++q) s->mixture_position[q] = 0;
    /* Durations are limited by the frame count, so a sound model never reads
     * a slot before it is written; clearing keeps even a model whose network
     * looks at its own current slot deterministic, and the guards defined.
     * The cumulative mixture sums start from 0 before the first frame. */
    for (uint32_t n = 0; n < s->state_ring_storage; ++n) {
        s->state_score_ring[n] = kNoPathScore;
        s->state_start_ring[n] = 0;
    }
    for (uint32_t n = 0; n < s->mixture_ring_storage; ++n) s->mixture_score_ring[n] = 0;
    for (size_t n = 0; n < BackgroundRingStorage(s); ++n) s->background_ring[n] = 0;
    for (uint32_t k = 0; k < s->keyword_count; ++k) {
        s->holdoff[k] = 0;
        s->hypotheses[k] = KeywordHypothesis{fx::MIN_16, 0, 0, 0, 0};
    }
    for (uint32_t b = 0; b < s->background_count; ++b) {
        s->background_sum[b] = 0;
        s->background_frames[b] = 0;
        s->background_span_average[b] = 0;
    }
    for (uint32_t j = 0; j < s->segment_count; ++j) s->segment_score[j] = fx::MIN_16;
    return kEngineOk;
}

void KeywordSearchSetSensitivities(KeywordSearch* s, const uint8_t* sensitivities) {
    const int32_t levels = s->model->keyword_level_count;
    for (uint32_t k = 0; k < s->keyword_count; ++k) {
        s->threshold_index[k] = SensitivityThresholdIndex(sensitivities, k, levels);
    }
}

int KeywordSearchStep(KeywordSearch* s, const int16_t* features, int reuse) {
    if (!reuse) KeywordMixtureBankClearCache(&s->bank);
    PackFeatures(features, &s->features);
    if (!ScoreMixtures(s)) return kEngineFailed;
    UpdateStates(s);
    Decide(s);
    UpdateHoldoffs(s);
    /* F stops at 2^31 - 1 (248 days): it is only ever compared with
     * durations, which it has long passed by then. */
    s->frame = s->frame < fx::MAX_32 ? s->frame + 1 : s->frame;
    s->frames_since_renorm += 1;
    if (s->frames_since_renorm >= s->renorm_period) {
        KeywordSearchRenormalise(s);
        s->frames_since_renorm = 0;
    }
    AdvanceRings(s);
    return kEngineOk;
}

int KeywordSearchAllOnHold(const KeywordSearch* s) {
    if (s->keyword_count == 0) return 0;
    for (uint32_t k = 0; k < s->keyword_count; ++k)
        if (s->holdoff[k] < 1) return 0;
    return 1;
}

void KeywordSearchRenormalise(KeywordSearch* s) {
    int32_t best = fx::MIN_32;
    for (uint32_t i = 0; i < s->state_count; ++i) {
        const int32_t* ring = s->state_score_ring + s->state_ring_offset[i];
        const int32_t n = s->frame < s->state_ring_length[i] ? s->frame : s->state_ring_length[i];
        for (int32_t j = 0; j < n; ++j)
            if (ring[j] > best) best = ring[j];
    }
    const int32_t a = RenormalisationOffset(best);
    /* Both copies of every ring (and the guards, which are never read as
     * scores). */
    for (uint32_t n = 0; n < s->state_ring_storage; ++n) s->state_score_ring[n] = fx::L_sub(s->state_score_ring[n], a);
    for (size_t n = 0; n < size_t{s->background_count} * uint32_t(s->max_duration); ++n)
        s->background_ring[n] = fx::L_sub(s->background_ring[n], a);
}
