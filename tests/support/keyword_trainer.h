// A small trainer that makes a real keyword model from audio, for tests that
// must show detection and user verification working.
//
//   SyntheticKeyword kw = MakeSyntheticKeyword({.seed = 1});
//   TrainedModel m = TrainKeywordModel({.keyword = kw, .examples = 8, .name = "tritone"});
//   // m.blob is a version-5 sound model; m.recipe the model builder's description.
//
// With users, each gets a trained (user, keyword) pair whose mixtures are
// adapted from the keyword's background mixture on that voice:
//
//   TrainedModel m = TrainKeywordModel({.keyword = kw,
//       .users = {{"low", LowVoice()}, {"high", HighVoice()}}});
//
// How it trains: the engine's front end and normaliser run over every
// recording exactly as the engine runs them; the frames centred inside the
// keyword are cut evenly into states (nine by default, three per segment:
// the normaliser adapts within a segment, so a segment's start, middle and
// end look different); each state gets one Gaussian, stored as a
// 79-coefficient row plus a constant floor row, so that no frame can drive
// a state score to the 16-bit limit at which the search fails its step. The
// search background is a mixture fitted on everything the recordings hold
// (noise, other sounds and keyword frames alike). Durations come from the
// cut, duration scores from a Gaussian over them. The reference search
// (keyword_trainer_scoring.h) scores every recording with the model as
// stored; the keyword score scale puts the strongest positive at 16384 (half
// the 16-bit range, so scores neither saturate nor lose resolution); the
// threshold table puts level 39 at the best score of a negative
// recording, level 99 at the weakest positive and level 69 (the library's
// default sensitivity) 60 % of the way up. The synthetic negatives are noise,
// other sounds and the keyword's segments in other orders (never the
// reversed order, which stays a held-out test).
//
// Pair mixtures are the user background mixture (fitted on the keyword
// frames of every voice) MAP-adapted to the user's keyword frames; the
// second mixture of a pair is the background itself. Pair thresholds follow
// the library's user level table: levels 0-59 from the impostors' mean score
// to two deviations above it, 60-98 on to the lowest own score, 99 the lowest
// own score; the impostors' mean and deviation go into the keyword's user
// score statistics.
//
// The first search state has no predecessor of its own; the model builder
// links it to itself, which lets it repeat, and the hypotheses stay within
// the keyword's duration window because range_high is twice the longest
// chain.
#ifndef KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_H
#define KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/keyword_trainer_features.h"
#include "tests/support/keyword_trainer_gaussians.h"
#include "tests/support/keyword_trainer_scoring.h"
#include "tests/support/model_builder.h"
#include "tests/support/synthetic_audio.h"

namespace kxtest {

// One training recording; the keyword lies in samples [keyword_begin, keyword_end).
// Leave at least 300 ms before the keyword: the normaliser settles on it.
struct LabelledRecording {
    std::vector<int16_t> samples = {};
    size_t keyword_begin = 0;
    size_t keyword_end = 0;
};

struct TrainerSettings {
    int states = 9;                     // acoustic states, cut evenly from the keyword frames
    int state_components = 1;           // Gaussians (rows) per state: 1, or a mixture fitted by EM
    uint16_t search_kind = 0;           // normalisation of the keyword search: 0 mean/variance, 1 min/max
    uint16_t user_kind = 0;             // normalisation of user verification
    int background_components = 6;      // search background mixture
    int user_components = 8;            // user background mixture and pair mixtures
    double variance_floor = 0.05;       // in normalised units (1.0 = one deviation)
    double relevance = 4.0;             // MAP relevance of the pair adaptation
    double max_units_per_nat = 32.0;    // state score resolution (lowered when a row would saturate)
    int16_t floor_score = -30000;       // the constant floor row of every state
    KeywordEndSpec end = {.window = 10, .level_index = 50, .peak_offset = 3, .extra_offset = 0, .max_wait = 60};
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
};

struct TrainedState {
    DiagonalGaussian gaussian = {};     // one Gaussian fitted on the state's frames
    GaussianMixture mixture = {};       // what is stored: that Gaussian, or a mixture of state_components
    std::vector<int16_t> rows = {};     // 79 coefficients per component, as stored (the floor row left out)
    int min_frames = 1;
    int max_frames = 1;
    double mean_frames = 0.0;           // over the training cut
};

struct TrainedPair {
    std::string user = {};
    GaussianMixture user_mixture = {};       // adapted, before storing
    StoredMixture stored_user = {};          // as stored (first mixture)
    StoredMixture stored_reference = {};     // as stored (second mixture)
    std::vector<double> own_scores = {};     // mean log-likelihood ratios (nats) of the user's recordings
    std::vector<double> impostor_scores = {};  // of everyone else's keyword recordings
    std::vector<int16_t> thresholds_q6 = {}; // 100 levels
};

struct TrainedModel {
    std::string name = {};
    uint16_t search_kind = 0;           // normalisation kinds, as in the model's mode word
    uint16_t user_kind = 0;
    ModelSpec recipe = {};                     // the model builder's description
    std::vector<uint8_t> blob = {};          // the built version-5 model

    std::vector<TrainedState> states = {};
    GaussianMixture background = {};         // search background, before storing
    GaussianMixture user_background = {};    // background of the user mixtures
    StoredMixture stored_user_background = {};
    ReferenceNetwork network = {};           // the keyword search as stored
    double units_per_nat = 0.0;         // state score units
    std::vector<int16_t> thresholds = {};    // 100 keyword levels, in keyword score units
    std::vector<double> positive_scores = {};  // best reference score around each positive's end
    std::vector<double> negative_scores = {};  // best reference score over each negative recording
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

// Trains from labelled recordings. Throws std::invalid_argument without positives.
TrainedModel TrainKeywordModelFromRecordings(const KeywordTrainingSet& set, const TrainerSettings& settings = {});

// ---- synthetic training --------------------------------------------------------

struct SyntheticUser {
    std::string name = {};
    Voice voice = {};
};

struct TrainOptions {
    SyntheticKeyword keyword = MakeSyntheticKeyword({});
    int examples = 8;                   // positives, said by `voices` in turn
    std::string name = "tritone";
    uint32_t seed = 1;                  // training audio; tests use seeds below 2^20 for held-out audio
    double snr_db = 20.0;
    std::vector<Voice> voices = {DefaultVoice()};
    std::vector<SyntheticUser> users = {};   // a trained pair each, `user_examples` recordings of their voice
    int user_examples = 6;
    int negatives = 8;                  // noise recordings of 4 s, two in three with other sounds
    bool confusables = true;            // negatives: the keyword's segments in other orders (never reversed)
    TrainerSettings settings = {};
};

TrainedModel TrainKeywordModel(const TrainOptions& options);

// The search frame in which the stream's keyword ends: the last frame whose
// window is centred inside it (frame n covers samples 160 n .. 160 n + 479).
int LastKeywordFrame(const SyntheticStream& stream);

// The training recordings TrainKeywordModel makes from its options.
KeywordTrainingSet SyntheticTrainingSet(const TrainOptions& options);

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_H
