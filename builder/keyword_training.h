// Keyword model training from labelled recordings: the machinery behind
// BuildBaseModel and the synthetic-audio models of the tests.
//
// The engine's front end and normaliser run over every recording exactly as
// the engine runs them. The frames centred inside each keyword are cut
// evenly into a left-to-right chain of states; then, for
// `alignment_iterations` passes, every state is refitted (one Gaussian, or a
// mixture of `state_components` by EM) and every keyword is re-aligned to
// the chain by Viterbi (segmental k-means). With `align_edges`, the
// alignment may give frames at either end of a labelled span to the
// background, which trims loose spans to the keyword. Each state is stored
// as its rows plus a constant floor row, so that no frame can drive a state
// score to the 16-bit limit at which the search fails its step. Durations
// come from the final alignment, duration scores from a Gaussian over them.
//
// The search background is a mixture over the negatives and the positives'
// frames (outside the keywords, or everything with
// `background_includes_keyword`). The reference search (reference_search.h)
// scores every recording with the model as stored; the keyword score scale
// puts the positives' `scale_quantile` quantile at 16384 (half the 16-bit
// range, so scores neither saturate nor lose resolution). The threshold
// table made here puts level 39 at the best negative, level 99 at the
// weakest positive and level 69 (the library's default sensitivity) 60 % of
// the way up; BuildBaseModel replaces it by a table calibrated on held-out
// recordings.
//
// User verification: a background over the keyword frames of every
// positive but the copies (in the user normalisation kind). Each user of the set gets a
// pair whose mixtures are that background MAP-adapted to the user's keyword
// frames (the second mixture is the background itself), with thresholds
// after the library's user level table; the impostors' mean and deviation
// go into the keyword's user score statistics.
//
// The first search state has no predecessor of its own; it links to itself,
// which lets it repeat, and the hypotheses stay within the keyword's
// duration window because range_high is twice the longest chain.
#ifndef KXVEDRA_BUILDER_KEYWORD_TRAINING_H
#define KXVEDRA_BUILDER_KEYWORD_TRAINING_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/features.h"
#include "builder/gaussians.h"
#include "builder/model_description.h"
#include "builder/reference_search.h"

namespace kxbuild {

// One training recording; the keyword lies in samples [keyword_begin, keyword_end).
// Leave at least 300 ms before the keyword: the normaliser settles on it.
struct LabelledRecording {
    std::vector<int16_t> samples = {};
    size_t keyword_begin = 0;
    size_t keyword_end = 0;
};

struct TrainerSettings {
    int states = 9;                           // acoustic states of the chain
    int state_components = 1;                 // Gaussians (rows) per state: 1, or a mixture fitted by EM
    int alignment_iterations = 0;             // segmental k-means passes after the even split
    bool align_edges = false;                 // the alignment may trim a span's ends to the background
    uint16_t search_kind = 0;                 // normalisation of the keyword search: 0 mean/variance, 1 min/max
    uint16_t user_kind = 0;                   // normalisation of user verification
    int background_components = 6;            // search background mixture
    bool background_includes_keyword = true;  // the background also sees the keyword frames
    int user_components = 8;                  // user background mixture and pair mixtures
    double variance_floor = 0.05;             // in normalised units (1.0 = one deviation)
    double relevance = 4.0;                   // MAP relevance of the pair adaptation
    double max_units_per_nat = 32.0;          // state score resolution (lowered when a row would saturate)
    int16_t floor_score = -30000;             // the constant floor row of every state
    double scale_quantile = 1.0;              // which positive score the scale puts at 16384
    size_t max_fit_frames = 0;                // > 0: mixture fits on at most this many frames
    double duration_quantile = 0.0;           // > 0: duration and range bounds from these quantiles, not the extremes
    uint16_t language = 0;                    // the keyword's language identifier
    int threads = 1;                          // feature extraction, alignment and scoring
    // Progress of the long stages: a stage name, done of total.
    std::function<void(std::string_view stage, size_t done, size_t total)> progress = {};
    KeywordEndSettings end = {};
    uint64_t seed = 1;
};

struct UserRecordings {
    std::string user = {};
    std::vector<LabelledRecording> recordings = {};
};

struct KeywordTrainingSet {
    std::string name = "keyword";
    std::vector<LabelledRecording> positives = {};
    std::vector<std::vector<int16_t>> negatives = {};  // recordings without the keyword
    std::vector<UserRecordings> users = {};            // one trained pair each; they count as positives too
    // Positives from this index on are noisy or room copies of the ones
    // before: the user background (voices as enrolled, near the device)
    // leaves them out.
    size_t copies_from = SIZE_MAX;
};

struct TrainedState {
    DiagonalGaussian gaussian = {};  // one Gaussian fitted on the state's frames
    GaussianMixture mixture = {};    // what is stored: that Gaussian, or a mixture of state_components
    std::vector<int16_t> rows = {};  // 79 coefficients per component, as stored (the floor row left out)
    int min_frames = 1;
    int max_frames = 1;
    double mean_frames = 0.0;  // over the final alignment
};

struct TrainedPair {
    std::string user = {};
    GaussianMixture user_mixture = {};         // adapted, before storing
    StoredMixture stored_user = {};            // as stored (first mixture)
    StoredMixture stored_reference = {};       // as stored (second mixture)
    std::vector<double> own_scores = {};       // mean log-likelihood ratios (nats) of the user's recordings
    std::vector<double> impostor_scores = {};  // of everyone else's keyword recordings
    std::vector<int16_t> thresholds_q6 = {};   // 100 levels
};

struct TrainedModel {
    std::string name = {};
    uint16_t search_kind = 0;  // normalisation kinds, as in the model's mode word
    uint16_t user_kind = 0;
    ModelDescription description = {};  // what was assembled
    std::vector<uint8_t> blob = {};     // the assembled version-5 model

    std::vector<TrainedState> states = {};
    GaussianMixture background = {};       // search background, before storing
    GaussianMixture user_background = {};  // background of the user mixtures
    StoredMixture stored_user_background = {};
    ReferenceNetwork network = {};               // the keyword search as stored
    double units_per_nat = 0.0;                  // state score units
    std::vector<int16_t> thresholds = {};        // 100 keyword levels, in keyword score units
    std::vector<double> positive_scores = {};    // best reference score around each positive's end
    std::vector<double> negative_scores = {};    // best reference score over each negative recording
    std::vector<FrameSpan> keyword_frames = {};  // each positive's keyword after the alignment
    std::vector<TrainedPair> pairs = {};
    int range_low = 0;
    int range_high = 0;

    // Confidence level of a keyword score: the largest level whose threshold
    // the score reaches, 0 when it reaches none.
    int KeywordLevel(double score) const;
    int PairLevel(size_t pair, double score_nats) const;

    // The reference search over a recording: one hypothesis per frame.
    std::vector<ReferenceHypothesis> ReferenceTrack(const std::vector<int16_t>& samples) const;
    // Its best hypothesis at or after `from_frame`, and the frame it ends in.
    ReferenceHypothesis BestReferenceHypothesis(const std::vector<int16_t>& samples, int* frame = nullptr,
                                                int from_frame = 0) const;
    // Mean per-frame log-likelihood ratio (nats) of pair `pair` over the
    // frames centred in [begin, end), scored in the stored fixed point.
    double ReferenceUserScore(size_t pair, const std::vector<int16_t>& samples, size_t begin, size_t end) const;
};

// Trains from labelled recordings. Throws std::invalid_argument without
// positives or for settings out of range.
TrainedModel TrainKeyword(const KeywordTrainingSet& set, const TrainerSettings& settings = {});

// Replaces the keyword thresholds of a trained model (100 levels) and
// assembles its bytes again.
void SetKeywordThresholds(TrainedModel& model, const std::vector<int16_t>& thresholds);

// Sets the keyword's user score statistics (real values: nats) and
// assembles its bytes again.
void SetUserScoreStats(TrainedModel& model, double mean, double deviation);

// The largest level whose threshold `score` reaches (0 when none).
int LevelOfScore(const std::vector<int16_t>& thresholds, double score);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_KEYWORD_TRAINING_H
