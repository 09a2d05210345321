// The keyword search: a segmental, explicit-duration Viterbi search over
// each keyword's left-to-right network of states, scored against a
// background mixture, run once per delayed, normalised frame.
//
// One step scores the mixtures, updates every state's best path ending now,
// decides which keywords passed their thresholds and segment checks, updates
// the hold-offs and advances the rings. Every table lives in the working
// buffer handed to KeywordSearchInit; a step allocates nothing.
#ifndef KXVEDRA_ENGINE_SEARCH_KEYWORD_SEARCH_H
#define KXVEDRA_ENGINE_SEARCH_KEYWORD_SEARCH_H

#include <cstddef>
#include <cstdint>

#include "engine/buffer_carver.h"
#include "engine/engine_model.h"
#include "engine/search/mixture_scoring.h"
#include "engine/search/search_kernels.h"

// The best path of one keyword in the current frame.
struct KeywordHypothesis {
    int16_t score;                  // keyword score, Q11 per frame; -32768 when none
    int16_t duration;               // frames of the path that gave the score
    int16_t clipped_duration;       // min(duration, W - 1)
    int32_t background_span_score;  // background over the clipped span
    uint8_t detected;               // passed its threshold and all checks this frame
};

// One network state, prepared at init from its state record.
struct SearchNetworkState {
    uint32_t first_duration_term;  // entries for durations dmin..dmax in the duration terms
    uint32_t first_predecessor;    // into the predecessor table
    uint16_t predecessor_count;
    uint16_t min_duration;  // dmin
    uint16_t max_duration;  // dmax
    uint16_t mixture;
    uint16_t keyword;
    uint8_t entry;  // may start from the background
};

struct KeywordSearch {
    const EngineModel* model;

    // Sizes fixed at init.
    uint32_t keyword_count;         // K
    uint32_t state_count;           // S
    uint32_t final_count;           // E
    uint32_t segment_count;         // N
    uint32_t background_count;      // B (= K)
    int32_t max_duration;           // W, at least 1
    int32_t min_duration;           // Dmin
    uint32_t state_ring_total;      // sum of the state ring lengths
    uint32_t mixture_ring_total;    // sum of the mixture ring lengths
    uint32_t state_ring_storage;    // elements of each state ring array: two copies of every ring, then a guard
    uint32_t mixture_ring_storage;  // the same for the mixture rings
    uint32_t predecessor_total;
    uint32_t duration_term_total;
    int32_t renorm_period;  // R + 1

    // Working-buffer arrays, in the order they are placed.
    int16_t* threshold_index;          // K
    KeywordHypothesis* hypotheses;     // K
    int16_t* final_keyword;            // E
    uint16_t* state_keyword;           // S
    uint16_t* state_ring_length;       // S
    KeywordMixtureBank bank;           // mixture score cache (offsets, scores)
    uint32_t* state_ring_offset;       // S: first slot of each ring (its first copy)
    int32_t* state_score_ring;         // each ring twice, see below
    uint16_t* state_position;          // S
    uint16_t* mixture_ring_length;     // Q
    uint32_t* mixture_ring_offset;     // Q: first slot of each ring (its first copy)
    int32_t* mixture_score_ring;       // cumulative mixture scores, each ring twice
    uint16_t* mixture_position;        // Q
    int32_t* background_ring;          // B x W cumulative background scores, and a guard
    int16_t* state_start_ring;         // laid out as the state score rings
    int16_t* holdoff;                  // K
    int32_t* background_sum;           // B
    int32_t* background_span_average;  // B
    int16_t* background_frames;        // B
    int16_t* segment_score;            // N
    // Tables prepared from the model for the step (the predecessors' ring
    // positions during one state's update need no table: each predecessor's
    // ring is walked on its own).
    SearchNetworkState* states;    // S
    uint32_t* predecessors;        // predecessor state indices
    int32_t* duration_terms;       // ((2 * duration score) * duration weight) >> 10, per state from dmax down to dmin
    uint32_t* final_state;         // E
    uint32_t* first_segment;       // K + 1
    uint32_t* background_mixture;  // B
    // (the mixture coefficient rows come last, inside bank)

    // Scalar state.
    uint8_t portable_kernels;  // 1: the state update runs the plain loops (tests compare both)
    uint8_t detected;          // summary flag: some keyword detected this frame
    int32_t frame;             // F, frames searched since reset; stops at 2^31 - 1
    int32_t frames_since_renorm;
    int32_t background_position;  // p, 0..W-1
    KeywordFeaturePack features;
    int32_t
        path_scratch[256 + kSearchLanePadding];  // emission + duration part per candidate of one state, longest first
};

// Bytes of the keyword search block for this model; kEngineMissing without a
// model, kEngineFailed for a model the search cannot run safely.
int KeywordSearchGetBufferSize(const EngineModel* model, size_t* size);

// Lays the search out in buffer (which must hold exactly the size above),
// prepares its tables, sets the threshold indices and resets. kEngineFailed
// when the layout and the size disagree or the model is unusable.
int KeywordSearchInit(KeywordSearch* search, const EngineModel* model, const uint8_t* sensitivities, void* buffer,
                      size_t size);

int KeywordSearchReset(KeywordSearch* search);

// Threshold index of keyword k = sensitivity * L / 100, at most L - 1.
void KeywordSearchSetSensitivities(KeywordSearch* search, const uint8_t* sensitivities);

// Rings. Every ring of the state scores, the state starts and the mixture
// scores is stored twice in a row, slot j at offset + j and again at offset +
// length + j, and every array has kRingGuard spare slots after its last
// ring. The frame d back from a ring's current position is then always at
// offset + position + length - d (0 <= d < length), so a state's candidate
// durations read one run of memory upwards, with no wrap, and the vector
// kernels' whole blocks stay inside the array. The mixture
// rings hold the running (wrapping) sum of the mixture's scores: an
// emission sum over d frames is the difference of two slots, exact because
// the true sum of at most 255 scores fits 32 bits. Their length is one more
// than the longest duration that reads them.
inline constexpr uint32_t kRingGuard = kSearchLanePadding;

// One step on 39 normalised features (Q11). With reuse set the mixture
// scores of the previous step are used again. kEngineFailed when a mixture
// score reaches a 16-bit limit; nothing advances then.
int KeywordSearchStep(KeywordSearch* search, const int16_t* features, int reuse);

// 1 when every keyword's hold-off counter is at least 1.
int KeywordSearchAllOnHold(const KeywordSearch* search);

// Keyword score of a path: P the path score above the background at its
// start, G the background over its span, D its length; about 2048 * u / D.
int16_t KeywordPathScore(int32_t path_score, int32_t background, int16_t length, int32_t score_scale,
                         int32_t path_weight);

// Renormalises the state score rings and background rings now (also run by
// the step every R + 1 frames): every value moves by the same offset, which
// brings the best state score to 0 when it is at least -32768 and otherwise
// back into -32768..-1 by whole steps of 32768, so the scores stay bounded
// however long the stream runs without a reset.
void KeywordSearchRenormalise(KeywordSearch* search);

#endif
