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
// How it trains: through the base-model builder's keyword training
// (builder/keyword_training.h), the same code path that makes the product's
// base models, here fed with synthetic audio. `recipe` is the model
// builder's description of the same model, converted from the builder's own.
// The settings default to the even split (no segmental k-means passes) and
// the threshold table from the extremes of the few synthetic examples: the
// engine and enrollment tests pin the behaviour of models made that way.
// BuildBaseModel runs the alignment passes and calibrates on held-out audio.
//
// Trained models are cached in the build folder (trained_model_cache.h),
// keyed by the recordings, the settings and the code that trains, so each
// synthetic model is trained once per build rather than once per test
// process; a cached model is the trained one byte for byte.
#ifndef KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_H
#define KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/keyword_training.h"
#include "tests/support/keyword_trainer_features.h"
#include "tests/support/keyword_trainer_gaussians.h"
#include "tests/support/keyword_trainer_scoring.h"
#include "tests/support/model_builder.h"
#include "tests/support/sha256.h"
#include "tests/support/synthetic_audio.h"

namespace kxtest {

using kxbuild::KeywordTrainingSet;
using kxbuild::LabelledRecording;
using kxbuild::TrainedPair;
using kxbuild::TrainedState;
using kxbuild::TrainerSettings;
using kxbuild::UserRecordings;

struct TrainedModel : kxbuild::TrainedModel {
    ModelSpec recipe = {};  // the model builder's description of the same model
};

// Trains from labelled recordings, or takes the cached model of the same
// training. Throws std::invalid_argument without positives.
TrainedModel TrainKeywordModelFromRecordings(const KeywordTrainingSet& set, const TrainerSettings& settings = {});

// Trains, past the cache: for tests of the training itself.
TrainedModel TrainKeywordModelUncached(const KeywordTrainingSet& set, const TrainerSettings& settings = {});

// The model builder's description of a builder model description.
ModelSpec ToModelSpec(const kxbuild::ModelDescription& description);

// ---- synthetic training --------------------------------------------------------

struct SyntheticUser {
    std::string name = {};
    Voice voice = {};
};

struct TrainOptions {
    SyntheticKeyword keyword = MakeSyntheticKeyword({});
    int examples = 8;  // positives, said by `voices` in turn
    std::string name = "tritone";
    uint32_t seed = 1;  // training audio; tests use seeds below 2^20 for held-out audio
    double snr_db = 20.0;
    std::vector<Voice> voices = {DefaultVoice()};
    std::vector<SyntheticUser> users = {};  // a trained pair each, `user_examples` recordings of their voice
    int user_examples = 6;
    int negatives = 8;        // noise recordings of 4 s, two in three with other sounds
    bool confusables = true;  // negatives: the keyword's segments in other orders (never reversed)
    TrainerSettings settings = {};
};

// Through the trained-model cache: a training seen before (the same options
// and code) costs neither training nor making its recordings.
TrainedModel TrainKeywordModel(const TrainOptions& options);

// The alias key of TrainKeywordModel's training (trained_model_cache.h);
// nothing when the settings carry a progress callback.
std::optional<Sha256Digest> SyntheticTrainingAlias(const TrainOptions& options);

// The search frame in which the stream's keyword ends: the last frame whose
// window is centred inside it (frame n covers samples 160 n .. 160 n + 479).
int LastKeywordFrame(const SyntheticStream& stream);

// The training recordings TrainKeywordModel makes from its options.
KeywordTrainingSet SyntheticTrainingSet(const TrainOptions& options);

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_H
