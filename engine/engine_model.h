// The parts of a decoded version-5 sound model that the detection engine
// reads, gathered in one record, with the bounds checks the decoder leaves to
// its readers.
//
// The decoder accepts an index equal to its count and does not look at
// duration-score offsets, predecessor lists or the per-mixture counts beyond
// their 16-bit sums. The engine reads these tables on every frame, so it
// checks every index it will follow once, here, and refuses a model that
// would make it read outside a table.
#ifndef KXVEDRA_ENGINE_ENGINE_MODEL_H
#define KXVEDRA_ENGINE_ENGINE_MODEL_H

#include <cstdint>

#include "model/sound_model_format.h"

struct SoundModelView;

struct EngineModel {
    // Directory and model information.
    uint32_t mode_word;
    uint16_t keyword_count;        // K
    uint16_t user_count;           // U
    uint16_t keyword_level_count;  // L
    uint16_t user_level_count;     // Lu
    int32_t score_coef_a;          // keyword score scale, (x * a) >> 31
    int32_t score_coef_b;          // keyword path weight, (x * b) >> 28
    int16_t score_shift;           // duration weight
    uint16_t frame_skip;
    uint16_t steps_per_frame;
    uint16_t score_renorm_interval;
    uint32_t normaliser_param;

    // Keyword mixture bank: its states are mixtures, its rows components.
    uint16_t mixture_count;
    uint16_t row_count;
    uint16_t row_length;
    const uint32_t* rows_per_state;
    const int16_t* rows;  // row r at r * pad4(row_length)

    // User mixture bank.
    uint16_t gmm_count;
    uint16_t component_count;
    uint16_t feature_dim;
    const uint32_t* components_per_gmm;
    const int32_t* component_consts;
    const int16_t* component_means;       // component c at c * pad4(feature_dim)
    const int16_t* component_precisions;  // likewise

    // Keyword section.
    int16_t keyword_param;  // segment position divisor
    const uint16_t* range_low;
    const uint16_t* range_high;
    const int16_t* keyword_thresholds;  // K x L
    const int16_t* keyword_param_b;     // hold-off ceiling
    const uint16_t* state_counts;
    const uint16_t* link_counts;
    const uint16_t* param_counts;
    const uint16_t* index_counts;
    const uint16_t* ref_counts;
    const StateRecord* state_records;
    const uint16_t* link_lists;
    const int16_t* state_params;
    const uint16_t* state_indices;
    const StateRefRecord* ref_records;
    const int16_t* keyword_param_c;  // hold-off margin
    const uint16_t* extra_state_counts;
    const uint16_t* extra_states;
    const KeywordEndRecord* end_records;
    const int16_t* keyword_param_d;  // hold-off length

    // User section.
    const uint16_t* user_presence;  // U x K
    const uint16_t* pair_user_gmm;  // P
    const uint16_t* gmm_presence;   // (U + 1) x K
    const uint16_t* gmm_index;      // number of ones in gmm_presence
    const int16_t* pair_thresholds; // P x Lu

    // Totals of the count arrays, summed without truncation.
    uint32_t state_record_total;  // R = S
    uint32_t link_total;
    uint32_t param_total;
    uint32_t final_total;         // E
    uint32_t ref_total;           // N
    uint32_t background_total;    // B
    uint32_t pair_total;          // P: ones in user_presence
    uint32_t gmm_index_total;     // ones in gmm_presence
};

// Engine-internal statuses shared by the engine's components.
inline constexpr int kEngineOk = 0;
inline constexpr int kEngineFailed = 1;        // layout mismatch, bad table, score at a limit
inline constexpr int kEngineNotReady = 2;      // no output yet
inline constexpr int kEngineMissing = 4;       // a required argument is missing
inline constexpr int kEngineBadArgument = 5;
inline constexpr int kEngineBadModel = 6;      // the model does not decode or is not version 5
inline constexpr int kEngineOverflow = 7;      // a frame counter would overflow
inline constexpr int kEngineDisabled = 8;      // neither keyword search nor user verification is on

// Fills the record from a decoded version-5 view and sums the count arrays.
void EngineModelFromView(EngineModel* model, const SoundModelView& view);

// Checks every index the keyword search follows (mixtures, predecessors,
// predecessor lists, duration scores, final states, segments, backgrounds,
// the per-mixture row counts) and the 80-value rows. kEngineOk or
// kEngineFailed.
int EngineModelCheckSearch(const EngineModel* model);

// Checks what user verification follows: pair mixture indices, the
// per-mixture component counts and the 40-value component layout.
int EngineModelCheckUsers(const EngineModel* model);

// Checks the keyword-end records of the keywords whose bit is set in the
// end-detection mask: window <= maximum wait.
int EngineModelCheckEndRecords(const EngineModel* model, uint32_t end_detection_mask);

// Largest maximum keyword duration W, at least 1.
int32_t EngineModelMaxKeywordDuration(const EngineModel* model);

// Keyword owning user entry j (entries are numbered user-major over the ones
// of user_presence), or -1 when j is not an entry.
int32_t EngineModelEntryKeyword(const EngineModel* model, uint32_t entry);

// Reads element i of a model array. The arrays point into the caller's blob,
// which need not be aligned for the element type.
template <typename T>
inline T ModelLoad(const T* array, uint32_t i)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(array) + size_t{i} * sizeof(T), sizeof(T));
    return value;
}

#endif
