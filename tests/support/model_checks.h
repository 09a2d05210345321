// Invariant checks for models that an operation produced, and a
// description of a model by content (every stored index resolved to what it
// points at), so that tests can say what an operation must have kept:
//
//     EXPECT_EQ(kxtest::CheckModel(result), "");
//     kxtest::ModelContent before = kxtest::DescribeModel(input);
//     ... delete keyword 1 ...
//     before.keywords.erase(before.keywords.begin() + 1);
//     EXPECT_EQ(kxtest::ContentDifference(before, kxtest::DescribeModel(result)), "");
//
// The checks return an empty string when everything holds, else a
// description of the first fault; they use no test framework, so fuzz
// targets can run them too.
#ifndef KXVEDRA_TESTS_SUPPORT_MODEL_CHECKS_H
#define KXVEDRA_TESTS_SUPPORT_MODEL_CHECKS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

// A mixture by value: constants, and the unpadded means and precisions.
struct MixtureContent {
    std::vector<int32_t> consts;
    std::vector<int16_t> means;
    std::vector<int16_t> precisions;
    bool operator==(const MixtureContent&) const = default;
};

// A record's predecessors, as record positions relative to its keyword's
// first record.
struct LinkContent {
    bool list = false;
    std::vector<int64_t> records;
    bool operator==(const LinkContent&) const = default;
};

// A state record with its acoustic state's rows (unpadded) and its
// duration-score block by value.
struct SearchStateContent {
    std::vector<int16_t> acoustic_rows;
    int8_t span_low = 0;
    uint8_t span_high = 0;
    std::vector<int16_t> duration_scores;
    LinkContent link;
    bool operator==(const SearchStateContent&) const = default;
};

struct SegmentCheckContent {
    int64_t record = 0;                // relative to the keyword's first record
    std::array<uint8_t, 14> fields{};  // the other 14 bytes of the record
    bool operator==(const SegmentCheckContent&) const = default;
};

// Everything that makes up one keyword. `background` is the keyword's
// background mixture (absent after stripping); a merge shares keywords
// whose other contents are equal, whatever their background mixtures.
struct KeywordContent {
    std::string name;
    bool bound = false;  // its bit of no_user_training_mask
    uint16_t range_low = 0, range_high = 0, param_a = 0;
    int16_t param_b = 0, param_c = 0, param_d = 0;
    std::vector<int16_t> thresholds;
    std::vector<SearchStateContent> search_states;
    std::vector<int64_t> final_states;  // relative record positions
    std::vector<SegmentCheckContent> segment_checks;
    std::vector<std::vector<int16_t>> background_states;  // rows of each extra state
    std::array<uint8_t, 8> end_record{};
    std::array<uint8_t, 32> score_stats{};
    std::optional<MixtureContent> background;

    bool SameKeyword(const KeywordContent& other) const;  // all but the background mixture
    bool operator==(const KeywordContent&) const = default;
};

struct PairContent {
    std::string user;
    std::string keyword;
    MixtureContent first;   // pair_user_gmm
    MixtureContent second;  // gmm_index
    uint16_t param = 0;
    std::vector<int16_t> thresholds;
    bool operator==(const PairContent&) const = default;
};

// The model-wide settings that operations carry or compare.
struct ModelSettings {
    uint32_t mode_word = 0, directory_reserved = 0;
    uint16_t keyword_level_count = 0, user_level_count = 0;
    int32_t score_coef_a = 0, score_coef_b = 0, score_coef_c = 0, score_coef_d = 0;
    int16_t score_shift = 0;
    uint16_t frame_skip = 0, steps_per_frame = 0, score_renorm_interval = 0;
    uint32_t normaliser_param = 0;
    uint16_t info_reserved = 0;
    int16_t keyword_param = 0;
    uint16_t row_length = 0, feature_dim = 0;
    bool operator==(const ModelSettings&) const = default;
};

struct ModelContent {
    ModelSettings settings;
    std::vector<KeywordContent> keywords;
    std::vector<std::string> users;
    std::vector<PairContent> pairs;  // in ordinal order (user-major, keyword-minor)
    bool operator==(const ModelContent&) const = default;

    int FindKeyword(const std::string& name) const;  // first match, -1 when absent
    int FindUser(const std::string& name) const;
    int FindPair(const std::string& keyword, const std::string& user) const;
};

// Decodes the blob and checks what every model the library writes must
// satisfy: it decodes as version 5; pair_count equals the ones of
// user_presence, gmm_index has as many entries as gmm_presence has ones and
// the pair rows of gmm_presence equal user_presence; rows_per_state and
// components_per_gmm add up to row_count and component_count; every name
// area is pad4 of its names' lengths and every name ends exactly at its
// terminator; every stored index points inside its array; each keyword's
// search network names only its own records and lists, and the
// duration-score blocks follow each other in record order; writing the
// decoded model gives the same bytes back.
std::string CheckModel(const std::vector<uint8_t>& blob);

// Models built by the test model builder and every operation on them also
// hold no stray or shared parts: every mixture is used by exactly one
// reference (a pair's first or second mixture, or a keyword's background)
// and no acoustic state by two keywords.
std::string CheckNoStrayParts(const std::vector<uint8_t>& blob);

// The model by content. The blob must pass CheckModel.
ModelContent DescribeModel(const std::vector<uint8_t>& blob);

// Empty when equal, else the first difference ("keyword 2 (hello): search
// state 1 differs", "pairs: 3 expected, 2 found", ...).
std::string ContentDifference(const ModelContent& expected, const ModelContent& actual);

}  // namespace kxtest

#endif
