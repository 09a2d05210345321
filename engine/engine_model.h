// The parts of a decoded version-5 sound model that the detection engine
// reads, gathered in one record under names that say what each means to the
// engine (the format's own names are noted beside them).
//
// The decoder accepts an index equal to its count and does not look at
// duration-score offsets, predecessor lists or mixture indices; the engine
// reads these tables on every frame, so its init runs the model validator
// (model/sound_model_validator.h) once over everything it will follow and
// refuses a model that would make it read outside a table.
#ifndef KXVEDRA_ENGINE_ENGINE_MODEL_H
#define KXVEDRA_ENGINE_ENGINE_MODEL_H

#include <cstdint>

#include "model/sound_model_format.h"
#include "model/sound_model_validator.h"

struct SoundModelView;

struct EngineModel {
    // Directory and model information.
    uint32_t mode_word;
    uint16_t keyword_count;        // K
    uint16_t user_count;           // U
    uint16_t keyword_level_count;  // L
    uint16_t user_level_count;     // Lu
    int32_t score_scale;           // score_coef_a: keyword score scale, (x * a) >> 31
    int32_t path_weight;           // score_coef_b: keyword path weight, (x * b) >> 28
    int16_t duration_weight;       // score_shift
    uint16_t frame_skip;
    uint16_t steps_per_frame;
    uint16_t score_renorm_interval;
    uint32_t normaliser_decay;  // normaliser_param

    // Keyword mixture bank: its states are mixtures, its rows components.
    uint16_t mixture_count;
    uint16_t row_count;
    uint16_t row_length;
    const uint32_t* rows_per_state;
    const int16_t* rows;  // row r at r * Pad4(row_length)

    // User mixture bank.
    uint16_t gmm_count;
    uint16_t component_count;
    uint16_t feature_dim;
    const uint32_t* components_per_gmm;
    const int32_t* component_consts;
    const int16_t* component_means;       // component c at c * Pad4(feature_dim)
    const int16_t* component_precisions;  // likewise

    // Keyword section.
    int16_t segment_position_divisor;  // keyword_param
    const uint16_t* range_low;
    const uint16_t* range_high;
    const int16_t* keyword_thresholds;  // K x L
    const int16_t* holdoff_ceiling;     // keyword_param_b; -32768 switches the hold-off off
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
    const int16_t* holdoff_margin;  // keyword_param_c
    const uint16_t* extra_state_counts;
    const uint16_t* extra_states;
    const KeywordEndRecord* end_records;
    const int16_t* holdoff_length;  // keyword_param_d

    // User section.
    const uint16_t* user_presence;   // U x K
    const uint16_t* pair_user_gmm;   // P
    const uint16_t* gmm_presence;    // (U + 1) x K
    const uint16_t* gmm_index;       // number of ones in gmm_presence
    const int16_t* pair_thresholds;  // P x Lu

    // Totals of the count arrays, summed without truncation.
    uint32_t state_record_total;  // R = S
    uint32_t link_total;
    uint32_t param_total;
    uint32_t final_total;       // E
    uint32_t ref_total;         // N
    uint32_t background_total;  // B
    uint32_t pair_total;        // P: ones in user_presence
    uint32_t gmm_index_total;   // ones in gmm_presence
};

// Engine-internal statuses shared by the engine's components.
inline constexpr int kEngineOk = 0;
inline constexpr int kEngineFailed = 1;    // layout mismatch, bad table, score at a limit
inline constexpr int kEngineNotReady = 2;  // no output yet
inline constexpr int kEngineMissing = 4;   // a required argument is missing
inline constexpr int kEngineBadArgument = 5;
inline constexpr int kEngineBadModel = 6;  // the model does not decode or is not version 5
inline constexpr int kEngineOverflow = 7;  // a frame counter would overflow
inline constexpr int kEngineDisabled = 8;  // neither keyword search nor user verification is on

// Fills the record from a decoded version-5 view and sums the count arrays.
void EngineModelFromView(EngineModel* model, const SoundModelView& view);

// Rule groups of the model validator that the engine's parts follow.
inline constexpr uint32_t kEngineSearchChecks = kCheckSearchIndices | kCheckSearchLayout;
inline constexpr uint32_t kEngineVerifierChecks = kCheckMixtureIndices | kCheckPairRows | kCheckVerifierLayout;

// Runs the model validator over the record's tables: kEngineOk, or
// kEngineFailed naming the broken rule in *broken when given. The engine's
// init runs it once over everything; the search, the verifier and the
// keyword-end detector ask it for their own groups when they are set up on
// their own.
int EngineModelCheck(const EngineModel* model, ModelChecks checks, ModelRule* broken = nullptr);

// Largest maximum keyword duration W, at least 1.
int32_t EngineModelMaxKeywordDuration(const EngineModel* model);

// Keyword owning user entry j (entries are numbered user-major over the ones
// of user_presence), or -1 when j is not an entry.
int32_t EngineModelEntryKeyword(const EngineModel* model, uint32_t entry);

// Reads element i of a model array. The arrays point into the caller's blob,
// which need not be aligned for the element type.
template <typename T>
inline T ModelLoad(const T* array, uint32_t i) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(array) + size_t{i} * sizeof(T), sizeof(T));
    return value;
}

#endif
