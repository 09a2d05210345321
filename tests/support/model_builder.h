// Test-support model builder: valid sound model blobs from a compact
// description. It emits the bytes itself (independently of the library's
// writer), so tests can compare the two.
//
// A one-keyword model:
//     std::vector<uint8_t> blob = kxtest::BuildModel({});
// Two keywords, a user trained for the first:
//     auto blob = kxtest::BuildModel({
//         .keywords = {{.name = "hello"}, {.name = "computer"}},
//         .users = {"KXUSER"},
//         .pairs = {{.user = 0, .keyword = 0}},
//     });
//
// Everything left out gets a sensible default: one acoustic state of one
// 79-coefficient row per keyword, a left-to-right chain of search states
// over the keyword's acoustic states with the last one final, one
// background state and one background mixture of one 39-dimensional
// component per keyword, a rising threshold ramp, deterministic
// pseudo-random row and mixture values drawn from `seed`.
//
// Indices inside a KeywordSpec are keyword-local (acoustic states of that
// keyword, its own search states); the builder turns them into the global
// positions the format stores. Mixtures are laid out as the library lays
// them out: per keyword in order, its background mixture, then the two
// mixtures of each of its pairs (users in order).
#ifndef KXVEDRA_TESTS_SUPPORT_MODEL_BUILDER_H
#define KXVEDRA_TESTS_SUPPORT_MODEL_BUILDER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

// One acoustic state of the keyword state section.
struct AcousticStateSpec {
    uint16_t rows = 1;
    // rows * row_length values (unpadded); empty: pseudo-random values.
    std::vector<int16_t> values{};
};

// One mixture of the user mixture section, in stored fixed point.
struct MixtureSpec {
    uint16_t components = 1;
    std::vector<int32_t> consts{};      // components; empty: pseudo-random
    std::vector<int16_t> means{};       // components * feature_dim (unpadded); empty: pseudo-random
    std::vector<int16_t> precisions{};  // components * feature_dim; empty: pseudo-random

    // A mixture from real values (constants x 16, means x 2048,
    // precisions x 128, rounded as the library rounds).
    static MixtureSpec FromReal(const std::vector<float>& consts, const std::vector<float>& means,
                                const std::vector<float>& precisions, uint16_t feature_dim);
};

// One StateRecord of a keyword's search network.
struct SearchStateSpec {
    uint16_t acoustic_state = 0;  // keyword-local acoustic state
    int8_t span_low = 1;          // |span_low| = minimum duration
    uint8_t span_high = 1;        // maximum duration
    bool entry = false;           // stored as a negative span_low
    // Keyword-local predecessor records. One: stored in `link`; two or more:
    // a predecessor list in link_lists; none: link = the keyword's first record.
    std::vector<uint16_t> predecessors{};
    // span_high - |span_low| + 1 values; empty: zeros.
    std::vector<int16_t> duration_scores{};
};

// One StateRefRecord (segment check).
struct SegmentCheckSpec {
    uint16_t search_state = 0;  // keyword-local record
    int16_t position_ratio = 0;
    int16_t max_start_deviation = -32768;
    int16_t low_ratio = -32768;
    int16_t high_ratio = 32767;
    int16_t step_ratio = -32768;
    std::array<uint8_t, 4> carried = {0, 0, 0, 0};
};

struct KeywordEndSpec {
    uint16_t window = 10;
    uint8_t level_index = 0;
    uint8_t peak_offset = 3;
    int16_t extra_offset = 0;
    uint16_t max_wait = 50;
};

struct UserScoreStatsSpec {
    int32_t mean_q20 = 0;
    int32_t deviation_q20 = 1 << 20;
    std::array<uint8_t, 24> carried = {};  // bytes 0-7 and 16-31
};

struct KeywordSpec {
    std::string name = "hello";
    std::vector<AcousticStateSpec> acoustic_states = {AcousticStateSpec{}};
    // Empty: one record per acoustic state, a chain, the first an entry state.
    std::vector<SearchStateSpec> search_states{};
    // Keyword-local final records; empty: the last record.
    std::vector<uint16_t> final_states{};
    std::vector<SegmentCheckSpec> segment_checks{};
    AcousticStateSpec background_state = {};  // the keyword's extra state
    // >= 0: the background is this keyword-local acoustic state instead of
    // a state of its own (background_state is then unused).
    int32_t background_uses_state = -1;
    // nullopt: the keyword has no background mixture (as after stripping).
    std::optional<MixtureSpec> background_mixture = MixtureSpec{};
    uint16_t range_low = 1;
    uint16_t range_high = 200;
    std::vector<int16_t> thresholds{};  // keyword_level_count values; empty: a ramp
    uint16_t param_a = 0;
    int16_t param_b = -32768;
    int16_t param_c = 0;
    int16_t param_d = 0;
    KeywordEndSpec end = {};
    UserScoreStatsSpec score_stats = {};
    bool bound_to_user = false;  // its bit of no_user_training_mask
};

struct PairSpec {
    uint16_t user = 0;
    uint16_t keyword = 0;
    MixtureSpec user_mixture = {};    // first mixture (pair_user_gmm)
    MixtureSpec second_mixture = {};  // second mixture (gmm_index)
    uint16_t param = 0;
    std::vector<int16_t> thresholds{};  // user_level_count values; empty: a ramp
};

struct ModelSpec {
    std::vector<KeywordSpec> keywords = {KeywordSpec{}};
    std::vector<std::string> users{};
    std::vector<PairSpec> pairs{};  // in any order; stored in ordinal order
    uint16_t row_length = 79;
    uint16_t feature_dim = 39;
    uint32_t mode_word = 0;
    uint32_t directory_reserved = 0;
    uint16_t keyword_level_count = 100;
    uint16_t user_level_count = 100;
    int32_t score_coef_a = 1 << 30;
    int32_t score_coef_b = 1 << 28;
    int32_t score_coef_c = 0;
    int32_t score_coef_d = 0;
    int16_t score_shift = 0;
    uint16_t frame_skip = 0;
    uint16_t steps_per_frame = 1;
    uint16_t score_renorm_interval = 99;
    uint32_t normaliser_param = 0;
    uint16_t info_reserved = 0;
    int16_t keyword_param = 1;
    uint32_t seed = 1;
};

// Where the sections of a built blob lie (blob offsets).
struct ModelLayout {
    uint32_t directory = 12;
    uint32_t model_info = 0;
    uint32_t keyword_states = 0;
    uint32_t user_gmms = 0;
    uint32_t keywords = 0;
    uint32_t users = 0;
    uint32_t section_sizes[5] = {};  // S1 .. S5
};

struct BuiltModel {
    std::vector<uint8_t> bytes{};
    ModelLayout layout;
};

// A version-5 blob. Throws std::invalid_argument for a description that
// cannot be stored (an index out of range, a name over 199 bytes, ...).
std::vector<uint8_t> BuildModel(const ModelSpec& recipe);
BuiltModel BuildModelWithLayout(const ModelSpec& recipe);

// A well-formed blob of format version 1-4 (the older body layout).
struct LegacyModelSpec {
    uint32_t version = 3;
    uint16_t a_rows = 2, a_cols = 3;  // section A values
    uint16_t b_rows = 1, b_cols = 4;  // section B values
    uint16_t c_counts[5] = {2, 1, 3, 5, 2};
    uint16_t c5 = 6;  // bytes of section C's byte array
    int16_t tail_h[5] = {1, 2, 0, 5, 0};
    uint32_t region_bytes = 8;  // bytes of each region of unstated size
    uint32_t seed = 1;
};
std::vector<uint8_t> BuildLegacyModel(const LegacyModelSpec& recipe);

// Little-endian pokes for tests that break a built blob on purpose.
void PokeU16(std::vector<uint8_t>& blob, uint32_t offset, uint16_t value);
void PokeU32(std::vector<uint8_t>& blob, uint32_t offset, uint32_t value);
uint16_t PeekU16(const std::vector<uint8_t>& blob, uint32_t offset);
uint32_t PeekU32(const std::vector<uint8_t>& blob, uint32_t offset);

// A model recipe of varied shape drawn from `seed` (counts odd and even,
// users without pairs, several pairs, names of 1 to 199 bytes, link lists,
// segment checks, keywords without background mixture); for property tests.
// Every acoustic state is used by at least one search record.
ModelSpec RandomModelSpec(uint32_t seed);

}  // namespace kxtest

#endif
