// The base-model builder's entry point: a keyword model for one phrase and
// locale from labelled recordings, and its place in a base model store.
//
//   kxbuild::BuildInputs in{.phrase = "computer", .locale = "en-US"};
//   in.positives = ...;                 // recordings of the phrase, 16 kHz mono
//   in.negatives = ...;                 // other speech and noise
//   kxbuild::BuiltModel m = kxbuild::BuildBaseModel(in, {}, progress);
//   kxbuild::WriteBaseModel("models", m);   // models/en-US/{config, model}
//
// Everything here is deterministic: the same inputs, options and seed give
// the same bytes. Failures throw BuildError with a message that names the
// recording (or folder) and the reason; unusable recordings are named all
// at once (FindUnusableRecordings lists them beforehand). Positives shorter
// than a second are padded with quiet audio before anything looks at them.
#ifndef KXVEDRA_BUILDER_BUILD_MODEL_H
#define KXVEDRA_BUILDER_BUILD_MODEL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxbuild {

class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One recording, already converted to 16 kHz mono 16-bit samples. `name`
// (usually the file path) is what messages name.
struct Recording {
    std::string name = {};
    std::vector<int16_t> samples = {};
};

struct BuildInputs {
    std::string phrase = {};                // the keyword name inside the model
    std::string locale = {};                // the store folder, e.g. "en-US"
    std::vector<Recording> positives = {};  // the phrase, one utterance a recording
    std::vector<Recording> negatives = {};  // recordings without the phrase
    // Held out from training, used to calibrate the thresholds; when empty
    // the builder holds out a share of the positives and negatives itself.
    std::vector<Recording> calibration_positives = {};
    std::vector<Recording> calibration_negatives = {};
    // Hours of audio without the phrase, as a device hears it (streams of
    // talk, television, noise), scored as they are for the false-alarm
    // rates only: no noisy or room copies are made of them. Calibration
    // negatives alone are rarely long enough to count one false alarm an
    // hour; this is the audio that makes level 69 mean it.
    std::vector<Recording> calibration_background = {};
    // Noise recordings (fans, traffic, a room of talkers) that the builder
    // mixes into noisy copies of every recording above, so that the model
    // learns and is calibrated on the keyword in noise too.
    std::vector<Recording> noises = {};
    // Noises of the training sets' copies alone (room copies' far floors
    // included); empty: `noises`. The calibration copies always take
    // `noises`, so recipes trained on other noises are measured alike.
    std::vector<Recording> training_noises = {};
};

struct BuildOptions {
    int states = 0;                  // keyword states; 0: one per ~40 ms of the median keyword
    int state_components = 8;        // Gaussians per keyword state
    int background_components = 16;  // search background mixture
    int user_components = 16;        // user background mixture (enrollment)
    int alignment_iterations = 6;    // segmental k-means passes
    uint32_t model_version = 1;      // MODEL_VERSION of the config file
    uint32_t keyword_id = 0;         // KEYWORDID of the config file; 0: chosen from the phrase
    std::string model_file = {};     // MODEL_NAME; empty: "<phrase>.bin"
    uint64_t seed = 1;
    int threads = 2;                 // worker threads (fixed partition: the bytes do not depend on it)
    int enrolled_speakers = 8;       // speakers enrolled to measure user_score_stats
    int impostors_per_speaker = 24;  // recordings scored against each of them
    int noisy_copies = 0;            // noisy copies of each recording (needs noises); 0: none
    std::vector<double> noise_snrs_db = {20.0, 12.0, 8.0, 4.0};  // the copies' SNRs, taken in turn
    // Noisy copies below this SNR calibrate but do not train (default: all
    // train). With room conditions, on the en-US calibration sets, training
    // on copies at 0 and 3 dB too missed more keywords at level 69 in every
    // room than a floor of 6 dB (49 % against 47.5 % in all).
    double training_snr_floor_db = -std::numeric_limits<double>::infinity();
    // Room conditions (off by default): room copies (room_conditions.h) of
    // every set, made before the noisy copies (the far talker's floor is one
    // of the noises, so they need noises) and getting noisy copies too:
    // reverberant, far and speed-changed copies of each positive, reverberant
    // and far ones of each negative. With them, the config also lists the
    // calibration keywords' levels by condition, the user background leaves
    // every copy out, and the enrollment level comes from the clean
    // calibration keywords alone.
    bool rooms = false;
    int room_copies = 3;           // of each positive, with rooms
    int negative_room_copies = 1;  // of each negative, with rooms
    // The training sets' copies, when they differ from the calibration sets'
    // (each -1, the default: the counts and SNRs above), so that recipes
    // trained on other copies are all measured by the same calibration
    // keywords and negatives.
    int training_noisy_copies = -1;                   // of each training positive and its room copies
    int training_negative_noisy_copies = -1;          // of each training negative and its room copies
    int training_room_copies = -1;                    // of each training positive, with rooms
    int training_negative_room_copies = -1;           // of each training negative, with rooms
    std::vector<double> training_noise_snrs_db = {};  // empty: noise_snrs_db
    // Hard negatives: the share of the training negatives whose best keyword
    // score is highest under a first model; the stretch around each best
    // score goes into the background's training three times more, and the
    // model is trained again. 0 (the default): one training. (On the en-US
    // calibration sets in rooms, 10 % and 30 % missed no fewer keywords at
    // level 69 than none did, for twice the time.)
    double hard_negative_share = 0.0;
};

// Progress of long work: a stage name and how far it is (done of total).
using ProgressFn = std::function<void(std::string_view stage, size_t done, size_t total)>;

// Measured false-alarm rate at one confidence level on the calibration negatives.
// false_alarms_per_hour is the calibrated rate (the fitted tail of the
// negatives' peak scores, so that rates below one per calibration duration
// can be stated); false_alarms counts what the calibration negatives gave.
struct LevelRate {
    int level = 0;
    double false_alarms_per_hour = 0.0;
    double miss_rate = 0.0;  // on the calibration positives
    int16_t threshold = 0;   // the level's keyword score threshold
    int false_alarms = 0;    // peaks above the threshold in the calibration negatives
};

// A recording the build cannot use: which set it came from, its place in
// that set, its name and why (no audio, too short, no speech found, a
// keyword shorter than one frame per state).
enum class RecordingRole { Positive, Negative, CalibrationPositive, CalibrationNegative, CalibrationBackground };
struct UnusableRecording {
    RecordingRole role = RecordingRole::Positive;
    size_t index = 0;
    std::string name = {};
    std::string reason = {};
};
std::string RecordingRoleName(RecordingRole role);  // "positive", "calibration negative", ...

// Every recording of `inputs` that BuildBaseModel would refuse, in set
// order (positives, negatives, calibration positives, calibration
// negatives, calibration background). A caller that wants to skip them removes them before the build.
std::vector<UnusableRecording> FindUnusableRecordings(const BuildInputs& inputs, const BuildOptions& options = {});

// The level whose calibrated false-alarm rate is `per_hour`: level
// 69 - 15 log10(per_hour), so 69 is one per hour, 84 one per ten hours and
// 54 ten per hour.
int LevelForFalseAlarmsPerHour(double per_hour);

struct BuiltModel {
    std::string phrase = {};
    std::string locale = {};
    std::string model_file = {};              // the MODEL_NAME
    std::vector<uint8_t> model = {};          // the version-5 sound model
    std::string config = {};                  // the text of the folder's config file
    std::vector<LevelRate> calibration = {};  // per level, as measured
    uint32_t keyword_id = 0;                  // KeywordId of the config
    uint16_t language = 0;                    // the locale's identifier, the keyword's language in the model
    int keyword_only_level = 69;              // the config's four levels
    int user_recording_level = 0;
    int keyword_level = 0;
    int user_level = 0;
    uint32_t model_version = 1;                 // MODEL_VERSION of the config
    double calibration_hours = 0.0;             // audio of the calibration negatives and background
    double calibration_background_hours = 0.0;  // of which the background
    double user_score_mean = 0.0;               // user_score_stats as stored (real values)
    double user_score_deviation = 0.0;
    std::vector<std::string> notes = {};  // recordings trimmed or dropped, and why
    // The calibration positives' levels by condition ("clean", "reverberant",
    // "far", "speed", "reverberant far", or "noise NAME" for the noisy copies,
    // whatever their room), each list sorted.
    std::vector<std::pair<std::string, std::vector<int>>> condition_levels = {};
};

BuiltModel BuildBaseModel(const BuildInputs& inputs, const BuildOptions& options = {}, const ProgressFn& progress = {});

// A warning about calibration audio too short for the level table (under a
// quarter of an hour), naming the hours; empty when there is enough.
std::string CalibrationWarning(double hours);

// Checks, before any work, that the model can be written into
// root/locale/: the path is (or can become) a folder that can be written,
// and an existing folder's config names a model that can be read.
void CheckStoreFolder(const std::string& root, const std::string& locale);

// What WriteBaseModel wrote.
struct StoreWrite {
    std::string model_path = {};
    std::string config_path = {};
    std::vector<uint8_t> model = {};  // as written: the built model, or the merged one
    std::string config = {};
    std::vector<std::string> keywords = {};  // the phrases the config lists, in its order
    uint32_t model_version = 0;
    bool merged = false;  // the folder held another keyword, now beside this one
};

// Writes the model file and the config into root/locale/, each through a
// temporary name and a rename, so a failure leaves no half-written file.
// A folder whose model holds other keywords keeps them: the library merges
// the built model into it (a keyword of the same phrase is replaced), the
// config lists every keyword with its KEYWORDID and keeps its MODEL_NAME
// and levels (the user-recording level the lower of the two), and
// MODEL_VERSION rises above the folder's so stored enrollments start over.
// Refuses a locale folder whose config names a keyword of another language.
StoreWrite WriteBaseModel(const std::string& root, const BuiltModel& model);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_BUILD_MODEL_H
