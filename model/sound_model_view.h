// The decoded in-memory model. Scalars are copies; arrays are pointers into
// the decoded blob or into the handle's arena (never owned by the view).
// Padded layouts are kept: row r of the keyword state rows starts at
// r * Pad4(row_length), component c of the means and precisions at
// c * Pad4(feature_dim), rows_per_state and components_per_gmm hold pad2
// entries and component_consts pad4 entries.
//
// Every array pointer of a decoded model is naturally aligned for its
// element type and lies inside the blob. The decoder does NOT check every
// stored index against its target (the format accepts an index equal to its
// count in several places); the validator (model/sound_model_validator.h)
// checks them once where a model enters, and readers behind it rely on that.
#ifndef KXVEDRA_MODEL_SOUND_MODEL_VIEW_H
#define KXVEDRA_MODEL_SOUND_MODEL_VIEW_H

#include <cstdint>

#include "model/sound_model_format.h"

// Directory of a version-5 body (28 bytes as read). Offsets count from the
// start of the body (blob offset 12).
struct SectionDirectory {
    uint32_t mode_word;             // low half: keyword search normalisation; high half: user verification
    uint32_t model_info_offset;     // section 1
    uint32_t keyword_state_offset;  // section 2
    uint32_t user_gmm_offset;       // section 3
    uint32_t keyword_offset;        // section 4
    uint32_t user_offset;           // section 5
    uint32_t reserved;              // carried into every model written from this one
};
static_assert(sizeof(SectionDirectory) == 28);

// Section 1, all 40 bytes.
struct ModelInfoSection {
    uint16_t keyword_count;
    uint16_t user_count;
    uint16_t keyword_level_count;
    uint16_t user_level_count;
    int32_t score_coef_a;  // keyword score scale, (x * a) >> 31
    int32_t score_coef_b;  // keyword path weight, (x * b) >> 28
    int32_t score_coef_c;  // carried
    int32_t score_coef_d;  // carried
    int16_t score_shift;   // duration weight
    uint16_t frame_skip;   // non-zero: alternate-frame mode
    uint16_t steps_per_frame;
    uint16_t score_renorm_interval;
    uint32_t normaliser_param;  // feature normaliser decay
    uint16_t pair_count;        // number of ones in user_presence
    uint16_t reserved;
};
static_assert(sizeof(ModelInfoSection) == 40);

// Section 2: keyword acoustic states (the keyword search's mixture bank).
struct KeywordStateView {
    uint32_t magic;
    uint16_t state_count;
    uint16_t row_count;
    uint16_t row_length;  // coefficients per row before padding
    uint16_t reserved[3];
    const uint32_t* rows_per_state;  // Pad2(state_count) entries
    const int16_t* rows;             // row_count * Pad4(row_length)
};

// Section 3: Gaussian mixtures for user verification and training.
struct UserGmmView {
    uint32_t magic;
    uint16_t gmm_count;
    uint16_t component_count;
    uint16_t feature_dim;  // values per mean/precision before padding
    uint16_t reserved[3];
    const uint32_t* components_per_gmm;   // Pad2(gmm_count)
    const int32_t* component_consts;      // Pad4(component_count), real = stored / 16
    const int16_t* component_means;       // component_count * Pad4(feature_dim), real = stored / 2048
    const int16_t* component_precisions;  // component_count * Pad4(feature_dim), real = stored / 128
};

// Section 4: keyword names, thresholds and the search network.
// n = keyword_count, L = keyword_level_count, R = sum of state_counts.
struct KeywordSectionView {
    uint32_t magic;
    int16_t name_bytes;                      // byte length of keyword_names
    int16_t keyword_param;                   // segment position divisor
    uint64_t no_user_training_mask;          // bit k mod 64: keyword k is bound to its user
    const uint16_t* range_low;               // n
    const uint16_t* range_high;              // n
    const uint16_t* name_lengths;            // n, each including the terminating zero
    const char* keyword_names;               // name_bytes
    const uint16_t* keyword_param_a;         // n
    const int16_t* keyword_thresholds;       // n * L, row k for keyword k
    const int16_t* keyword_param_b;          // n, hold-off ceiling (-32768: off)
    const uint16_t* state_counts;            // n
    const uint16_t* link_counts;             // n
    const uint16_t* param_counts;            // n
    const uint16_t* index_counts;            // n
    const uint16_t* ref_counts;              // n
    const StateRecord* state_records;        // R
    const uint16_t* link_lists;              // sum of link_counts
    const int16_t* state_params;             // sum of param_counts
    const uint16_t* state_indices;           // sum of index_counts
    const StateRefRecord* ref_records;       // sum of ref_counts
    const int16_t* keyword_param_c;          // n, hold-off margin
    const uint16_t* extra_state_counts;      // n, each 1
    const uint16_t* extra_states;            // sum of extra_state_counts
    const KeywordEndRecord* end_records;     // n
    const int16_t* keyword_param_d;          // n, hold-off length
    const UserScoreStats* user_score_stats;  // n
};

// Section 5: users, trained pairs, mixture indices, pair thresholds.
// u = user_count, P = pair_count, Q = ones in gmm_presence, M = user_level_count.
struct UserSectionView {
    uint32_t magic;
    uint16_t name_bytes;
    const uint16_t* name_lengths;    // u
    const char* user_names;          // name_bytes
    const uint16_t* user_presence;   // u * n, [user * n + keyword]
    const uint16_t* pair_user_gmm;   // P, first mixture of each pair
    const uint16_t* gmm_presence;    // (u + 1) * n; row u marks background mixtures
    const uint16_t* gmm_index;       // Q
    const uint16_t* pair_param;      // P
    const int16_t* pair_thresholds;  // P * M, real = stored / 64
};

// The version-5 view.
struct SoundModelView {
    SectionDirectory directory;
    ModelInfoSection info;
    KeywordStateView states;
    UserGmmView gmms;
    KeywordSectionView keywords;
    UserSectionView users;
};

// The version 1-4 view: recognised and walked, never used by an operation.
// Regions are byte pointers into the blob; offsets count from blob offset 40.
struct LegacyModelView {
    uint32_t directory_word;
    uint32_t section_offsets[6];
    struct {
        uint16_t a;
        int16_t field2, field4;
        uint16_t b;
        int16_t field8, field10;
        uint32_t field12;
        const uint8_t* values;   // i16 x (a * b), padded to 8 bytes
        const uint8_t* trailer;  // i16, i16, five u32
        const uint8_t* region;
    } section_a;
    struct {
        uint16_t a;
        int16_t field2;
        uint16_t b;
        int16_t field6;
        const uint8_t* values;   // i16 x (a * b), padded to 8 bytes
        const uint8_t* trailer;  // two u32
    } section_b;
    struct Tail {
        int16_t h[5];
        const uint8_t* block80;
        const uint8_t* first_values;   // i16 x Pad4(h3)
        const uint8_t* second_values;  // i16 x Pad4(h3)
        const uint8_t* table;          // h1 * (Pad8(h3) + 8) + 8 * h0 bytes
        const uint8_t* region;
    };
    struct {
        uint32_t magic;
        uint32_t field4;
        uint16_t c[5];
        uint16_t c5;
        const uint8_t* arrays[9];  // the nine arrays from +32, in order
        Tail tail;
    } section_c;
    Tail section_d;
    struct {
        uint32_t magic;
        uint32_t fields[3];
        const uint8_t* region;
    } section_e, section_f;
};

// ---- Derived quantities of a version-5 view -------------------------------

// Sums over the per-keyword count arrays and the pair/mixture flags.
struct ModelTotals {
    uint32_t state_records;  // R
    uint32_t link_entries;
    uint32_t param_entries;
    uint32_t index_entries;
    uint32_t ref_records;
    uint32_t extra_states;
    uint32_t trained_pairs;  // ones in user_presence
    uint32_t gmm_entries;    // ones in gmm_presence
};
ModelTotals SoundModelTotals(const SoundModelView* view);

// Start positions of keyword k in the arrays that the count arrays divide.
struct KeywordBases {
    uint32_t record;  // state_records
    uint32_t link;    // link_lists
    uint32_t param;   // state_params
    uint32_t index;   // state_indices
    uint32_t ref;     // ref_records
    uint32_t extra;   // extra_states
};
KeywordBases SoundModelKeywordBases(const SoundModelView* view, uint32_t keyword);

// First row of acoustic state s (sum of the first s rows_per_state entries).
uint32_t SoundModelStateRowBase(const SoundModelView* view, uint32_t state);
// First component of mixture g (sum of the first g components_per_gmm entries).
uint32_t SoundModelMixtureComponentBase(const SoundModelView* view, uint32_t gmm);

// Byte offset of name k inside a name area (sum of the first k lengths).
uint32_t SoundModelNameOffset(const uint16_t* name_lengths, uint32_t index);

#endif
