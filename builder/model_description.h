// A keyword model as the builder describes it before it becomes bytes: the
// keyword search (acoustic states as 79-coefficient rows, a chain of search
// states, the background), the user background mixture, optional trained
// (user, keyword) pairs, and the model-wide scoring settings.
//
// AssembleModel turns it into a version-5 sound model through the library's
// own model code (an empty handle, its fields set, the library's writer).
// Layout follows the library's conventions: per keyword its acoustic states
// then its background state; per keyword its background mixture, then the
// two mixtures of each of its pairs (users in order).
#ifndef KXVEDRA_BUILDER_MODEL_DESCRIPTION_H
#define KXVEDRA_BUILDER_MODEL_DESCRIPTION_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/reference_search.h"

namespace kxbuild {

struct SearchStateDescription {
    uint16_t acoustic_state = 0;  // keyword-local acoustic state
    int min_frames = 1;
    int max_frames = 1;  // at most 127 (span_low holds 7 bits)
    bool entry = false;  // may start from the background
    // Keyword-local predecessor; -1: none (the record then links to the
    // keyword's first record, which lets a first state repeat).
    int predecessor = -1;
    std::vector<int16_t> duration_scores = {};  // max - min + 1 values
};

struct KeywordEndSettings {
    uint16_t window = 10;
    uint8_t level_index = 50;
    uint8_t peak_offset = 3;  // below window
    int16_t extra_offset = 0;
    uint16_t max_wait = 60;
};

struct KeywordDescription {
    std::string name = {};
    std::vector<std::vector<int16_t>> acoustic_states = {};  // rows x 79 each
    std::vector<SearchStateDescription> search_states = {};
    std::vector<uint16_t> final_states = {};               // keyword-local
    std::vector<int16_t> background_rows = {};             // rows x 79
    std::optional<StoredMixture> background_mixture = {};  // the user background mixture
    uint16_t range_low = 1;
    uint16_t range_high = 200;
    std::vector<int16_t> thresholds = {};  // 100 levels
    uint16_t language = 0;                 // the keyword's language identifier (LANGID)
    int16_t hold_off_ceiling = -32768;     // -32768: no hold-off
    int16_t hold_off_margin = 0;
    int16_t hold_off_length = 0;
    KeywordEndSettings end = {};
    int32_t user_score_mean_q20 = 0;
    int32_t user_score_deviation_q20 = 1 << 20;
};

struct PairDescription {
    uint16_t user = 0;
    uint16_t keyword = 0;
    StoredMixture user_mixture = {};
    StoredMixture second_mixture = {};
    uint16_t param = 0;
    std::vector<int16_t> thresholds = {};  // 100 levels, x 64
};

struct ModelDescription {
    std::vector<KeywordDescription> keywords = {};
    std::vector<std::string> users = {};
    std::vector<PairDescription> pairs = {};
    uint32_t mode_word = 0;         // search kind | user kind << 16
    int32_t score_scale = 1 << 30;  // score_coef_a
    int32_t path_weight = 1 << 28;  // score_coef_b
    int16_t duration_weight = 512;  // score_shift
    uint16_t score_renorm_interval = 99;
    uint32_t normaliser_param = 0;
    int16_t keyword_param = 1;  // segment position divisor
};

// The version-5 bytes. Throws BuildError (build_model.h) for a description
// the format cannot hold or the library refuses.
std::vector<uint8_t> AssembleModel(const ModelDescription& description);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_MODEL_DESCRIPTION_H
