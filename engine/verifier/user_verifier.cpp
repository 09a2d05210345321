/*
 * Turns feature frames into one score difference per entry and later averages these over a stretch
 * of frames to accept or reject a user. Init carves the buffer, copies the model's tables into
 * arrays laid out for the kernels and resets; Step then scores the mixtures and writes one ring
 * slot per entry; Decide reads the ring back without changing it. Level and BestEntry rank the
 * hypotheses that Decide filled. The ring, its position and the count of stored frames link Step
 * to Decide, while the score cache lasts for one frame.
 */
#include "engine/verifier/user_verifier.h"

#include "engine/confidence_level.h"
#include "engine/fixed_point.h"
#include "engine/threshold_index.h"

namespace {

constexpr int16_t kNotComputed = 32767;

// At least one slot is kept even when the model has no keywords, so the wrap of the ring position
// stays valid.
int32_t RingLength(const EngineModel* m) {
    int32_t longest = 0;
    for (uint32_t k = 0; k < m->keyword_count; ++k) {
        const int32_t n = int32_t{ModelLoad(m->range_high, k)} + ModelLoad(m->end_records, k).max_wait;
        if (n > longest) longest = n;
    }
    return longest < 1 ? 1 : longest;
}

// Sizing and init both take their counts from here, so Layout asks for the same arrays in both.
// Without entries the mixture count drops to 0 and no mixture is ever scored.
void SetSizes(UserVerifier* v, const EngineModel* m) {
    v->model = m;
    v->entry_count = m->pair_total;
    v->mixture_count = v->entry_count != 0 ? m->gmm_count : 0;
    v->ring_length = RingLength(m);
}

/* Places every array of the verifier; the one routine for sizing and init. */
void Layout(UserVerifier* v, BufferCarver* c) {
    const uint32_t components = v->entry_count != 0 ? v->model->component_count : 0;
    v->threshold_index = BufferCarverTake<int16_t>(c, v->entry_count);
    v->score_ring = BufferCarverTake<int16_t>(c, size_t{v->entry_count} * uint32_t(v->ring_length));
    v->component_offset = BufferCarverTake<uint16_t>(c, size_t{v->mixture_count} + 1);
    v->cached_score = BufferCarverTake<int16_t>(c, v->mixture_count);
    v->entry_keyword = BufferCarverTake<int16_t>(c, v->entry_count);
    v->user_mixture = BufferCarverTake<uint16_t>(c, v->entry_count);
    v->reference_mixture = BufferCarverTake<uint16_t>(c, v->entry_count);
    v->consts = BufferCarverTake<int32_t>(c, components);
    v->half_means = BufferCarverTake<int16_t>(c, size_t{components} * kUserFeatureLanes);
    v->precisions = BufferCarverTake<int16_t>(c, size_t{components} * kUserFeatureLanes);
    v->precision_pairs = BufferCarverTake<int16_t>(c, size_t{components} * 2 * kUserFeatureLanes);
}

void PrepareTables(UserVerifier* v) {
    const EngineModel* m = v->model;
    uint32_t offset = 0;
    for (uint32_t g = 0; g < v->mixture_count; ++g) {
        // Running sum of the component counts: mixtures of 2 and 3 components give offsets 0, 2,
        // 5, so mixture 1 owns components 2 to 4.
        v->component_offset[g] = static_cast<uint16_t>(offset);
        offset += ModelLoad(m->components_per_gmm, g);
    }
    if (v->component_offset != nullptr) v->component_offset[v->mixture_count] = static_cast<uint16_t>(offset);

    uint32_t entry = 0;
    const uint32_t cells = uint32_t{m->user_count} * m->keyword_count;
    // Entries are numbered in the order of the occupied cells, user by user. With 3 keywords, cell
    // 5 belongs to user 1 and keyword 2. The pair tables are indexed by entry, not by cell, so
    // changing this order would attach mixtures and thresholds to the wrong keyword.
    for (uint32_t i = 0; i < cells && entry < v->entry_count; ++i) {
        if (ModelLoad(m->user_presence, i) == 0) continue;
        v->entry_keyword[entry] = static_cast<int16_t>(i % m->keyword_count);
        v->user_mixture[entry] = ModelLoad(m->pair_user_gmm, entry);
        v->reference_mixture[entry] = ModelLoad(m->gmm_index, entry);
        ++entry;
    }

    const uint32_t components = v->entry_count != 0 ? m->component_count : 0;
    const uint32_t stride = Pad4(m->feature_dim);
    for (uint32_t c = 0; c < components; ++c) {
        v->consts[c] = ModelLoad(m->component_consts, c);
        for (uint32_t d = 0; d < kUserFeatureLanes; ++d) {
            // Lanes past the stored row get mean and precision 0, so their term is 0 whatever the
            // frame holds.
            const bool stored = d < stride;
            const int16_t mean = stored ? ModelLoad(m->component_means, c * stride + d) : int16_t{0};
            const int16_t precision = stored ? ModelLoad(m->component_precisions, c * stride + d) : int16_t{0};
            // With both sides halved, the later difference fits in 16 bits even at the extremes:
            // 16383 - (-16384) = 32767.
            v->half_means[c * kUserFeatureLanes + d] = static_cast<int16_t>(mean >> 1);
            v->precisions[c * kUserFeatureLanes + d] = precision;
            // The slot follows the interleaving of the vector kernels: lane 4 lands in slot 8,
            // which is value 16 of the component's 80.
            int16_t* pair = v->precision_pairs + (size_t{c} * kUserFeatureLanes + UserPrecisionPairSlot(d)) * 2;
            pair[0] = precision;
            pair[1] = 1;
        }
    }
}

UserDistanceTables DistanceTables(const UserVerifier* v) {
    return UserDistanceTables{v->consts, v->half_means, v->precisions, v->precision_pairs};
}

}  // namespace

// The minimum over a range of one component is that component's own distance. The frame is the one
// whose halved features the latest step left behind.
int32_t UserComponentDistanceWith(const UserVerifier* v, uint32_t c, const UserVerifierKernels& kernels) {
    const UserDistanceTables tables = DistanceTables(v);
    return UserBestDistance(kernels, &tables, v->half_features, c, c + 1);
}

int32_t UserComponentDistance(const UserVerifier* v, uint32_t c, bool portable) {
    return UserComponentDistanceWith(v, c, portable ? UserVerifierPortableKernels() : *v->kernels);
}

// Entries can share a mixture, so the first request in a frame computes the score and later ones
// read it from the cache. A mixture without components scores the 16-bit minimum.
int16_t UserMixtureScore(UserVerifier* v, uint32_t g) {
    if (v->cached_score[g] != kNotComputed) return v->cached_score[g];
    const uint32_t begin = v->component_offset[g];
    const uint32_t end = v->component_offset[g + 1];
    int16_t score = fx::MIN_16;
    if (begin < end) {
        const UserDistanceTables tables = DistanceTables(v);
        // The nearest component alone stands for the mixture; a distance of 321 becomes -321 >> 1
        // = -161.
        const int32_t best = UserBestDistance(*v->kernels, &tables, v->half_features, begin, end);
        /* Best component's log-likelihood in Q4. */
        score = fx::saturate(fx::L_negate(best) >> 1);
    }
    /* A score equal to the marker is simply computed again if asked twice. */
    v->cached_score[g] = score;
    return score;
}

// Runs Layout on a throwaway verifier, so the result is exactly the size that UserVerifierInit
// demands. The size pointer must be valid even when the model is null, and the size stays 0 on
// every failure.
int UserVerifierGetBufferSize(const EngineModel* model, size_t* size) {
    *size = 0;
    if (model == nullptr) return kEngineMissing;
    if (EngineModelCheck(model, ModelChecks{kEngineVerifierChecks}) != kEngineOk) return kEngineFailed;
    UserVerifier sizing{};
    SetSizes(&sizing, model);
    BufferCarver carver = BufferCarverForSizing();
    Layout(&sizing, &carver);
    if (carver.overflow) return kEngineFailed;
    *size = carver.used;
    return kEngineOk;
}

// The verifier keeps pointers to the model and into the buffer, so both must outlive it. The
// sensitivities are read only during the call.
int UserVerifierInit(UserVerifier* v, const EngineModel* model, const uint8_t* sensitivities, void* buffer,
                     size_t size) {
    if (v == nullptr || model == nullptr || buffer == nullptr) return kEngineMissing;
    if (EngineModelCheck(model, ModelChecks{kEngineVerifierChecks}) != kEngineOk) return kEngineFailed;
    *v = UserVerifier{};
    SetSizes(v, model);
    BufferCarver carver = BufferCarverForBuffer(buffer, size);
    Layout(v, &carver);
    // A buffer that is too large is refused as well as one that is too small. This must come
    // before PrepareTables, which writes through the carved pointers.
    if (carver.overflow || carver.used != size) return kEngineFailed;
    PrepareTables(v);
    v->kernels = &SelectedKernels(kUserVerifierKernelSet);
    UserVerifierSetSensitivities(v, sensitivities);
    return UserVerifierReset(v);
}

// Old ratios stay in the ring, but with no frames counted as stored Decide cannot reach them.
int UserVerifierReset(UserVerifier* v) {
    v->position = 0;
    v->frames_stored = 0;
    for (uint32_t g = 0; g < v->mixture_count; ++g) v->cached_score[g] = kNotComputed;
    return kEngineOk;
}

// The ring holds ratios that do not depend on the sensitivity, so a change applies from the next
// Decide without scoring anything again. With 5 levels, 50 selects row 2 and 100 is held at row 4.
void UserVerifierSetSensitivities(UserVerifier* v, const uint8_t* sensitivities) {
    const int32_t levels = v->model->user_level_count;
    for (uint32_t j = 0; j < v->entry_count; ++j) {
        v->threshold_index[j] = SensitivityThresholdIndex(sensitivities, j, levels);
    }
}

int UserVerifierStep(UserVerifier* v, const int16_t* features) {
    if (v->entry_count == 0) return kEngineOk;
    // The cache must be emptied before the first score is asked for, or the new frame would get
    // the previous frame's scores.
    for (uint32_t g = 0; g < v->mixture_count; ++g) v->cached_score[g] = kNotComputed;
    UserHalveFeatures(features, v->half_features);
    for (uint32_t j = 0; j < v->entry_count; ++j) {
        const int16_t user = UserMixtureScore(v, v->user_mixture[j]);
        const int16_t reference = UserMixtureScore(v, v->reference_mixture[j]);
        v->score_ring[size_t{j} * uint32_t(v->ring_length) + uint32_t(v->position)] = fx::sub(user, reference);
    }
    // Moves on only after all entries have written this slot, so one position serves every row of
    // the ring.
    v->position = v->position + 1 == v->ring_length ? 0 : v->position + 1;
    if (v->frames_stored < v->ring_length) ++v->frames_stored;
    return kEngineOk;
}

int UserVerifierHasEntries(const UserVerifier* v, int32_t keyword) {
    for (uint32_t j = 0; j < v->entry_count; ++j)
        if (v->entry_keyword[j] == keyword) return 1;
    return 0;
}

int UserVerifierAnyAccepted(const UserVerifier* v, const UserHypothesis* hypotheses, int32_t keyword) {
    for (uint32_t j = 0; j < v->entry_count; ++j)
        if (v->entry_keyword[j] == keyword && hypotheses[j].accepted) return 1;
    return 0;
}

void UserVerifierDecide(const UserVerifier* v, int32_t keyword, int32_t span, int32_t offset,
                        UserHypothesis* hypotheses, uint8_t* any_accepted) {
    const EngineModel* m = v->model;
    *any_accepted = 0;
    for (uint32_t i = 0; i < v->entry_count; ++i) {
        // Hypotheses of other keywords are left as they were, so one array can be filled keyword
        // by keyword.
        if (v->entry_keyword[i] != keyword) continue;
        int32_t n = span;
        // A span reaching back before the first stored frame is shortened: with 30 frames stored,
        // span 40 and offset 5, 25 frames are averaged.
        if (v->frames_stored < n + offset) n = v->frames_stored - offset;
        if (n <= 0 || offset < 0) {
            hypotheses[i] = UserHypothesis{fx::MIN_16, 0};
            continue;
        }
        // For a ring of 100, position 10, offset 5 and n = 25, the start is -20, so slots 80 to 99
        // and 0 to 4 are read. One correction is enough because n + offset never exceeds the ring
        // length here.
        int32_t at = v->position - offset - n;
        if (at < 0) at += v->ring_length;
        const int16_t* ring = v->score_ring + size_t{i} * uint32_t(v->ring_length);
        int64_t sum = 0;
        for (int32_t j = 0; j < n; ++j) {
            sum += ring[at];
            at = at + 1 == v->ring_length ? 0 : at + 1;
        }
        /* 4 x the mean ratio; only its low 16 bits are kept. */
        const int16_t score = static_cast<int16_t>(static_cast<uint16_t>((sum * 4) / n));
        const int16_t threshold =
            ModelLoad(m->pair_thresholds, i * m->user_level_count + uint32_t(v->threshold_index[i]));
        // The comparison is strict: a score equal to the threshold is not accepted.
        const uint8_t accepted = threshold < score ? 1 : 0;
        hypotheses[i] = UserHypothesis{score, accepted};
        if (accepted) *any_accepted = 1;
    }
}

// Grades against the entry's whole threshold row, whatever row its sensitivity selected.
uint8_t UserVerifierLevel(const UserVerifier* v, int32_t entry, int16_t score) {
    const EngineModel* m = v->model;
    return ConfidenceLevel(score, m->pair_thresholds + size_t(entry) * m->user_level_count, m->user_level_count);
}

int32_t UserVerifierBestEntry(const UserVerifier* v, const UserHypothesis* hypotheses) {
    int32_t best = 0;
    // Starting below level 0 lets an accepted entry of level 0 win. Since 0 is also returned when
    // nothing is accepted, callers need the accepted flags to tell the two apart.
    int32_t best_level = -1;
    for (uint32_t j = 0; j < v->entry_count; ++j) {
        if (!hypotheses[j].accepted) continue;
        const int32_t level = UserVerifierLevel(v, static_cast<int32_t>(j), hypotheses[j].score);
        if (level > best_level) {
            best_level = level;
            best = static_cast<int32_t>(j);
        }
    }
    return best;
}
