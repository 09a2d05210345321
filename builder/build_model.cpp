// BuildBaseModel: keyword spans, training, user score statistics,
// threshold calibration, the config text.
#include "builder/build_model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "builder/base_model_config.h"
#include "builder/keyword_span.h"
#include "builder/keyword_training.h"
#include "builder/noise_mixing.h"
#include "builder/parallel_for.h"
#include "builder/recording_intake.h"
#include "builder/threshold_calibration.h"
#include "builder/user_score_stats.h"
#include "platform/locale_names.h"

namespace kxbuild {
namespace {

constexpr double kSampleRate = 16000.0;
constexpr int kHoldOutEvery = 5;         // without calibration sets: every fifth recording is held out
constexpr double kFramesPerState = 4.0;  // one state per 40 ms of the median keyword
constexpr int kFewestStates = 6;
constexpr int kMostStates = 40;
constexpr int kKeywordLevelWithUser = 60;  // about 4 false alarms an hour before the user check
// An enrollment recording must reach the level detection with user data
// uses, lowered to where at most 5 % of the held-out keywords fall short.
constexpr int kUserRecordingMaxLevel = kKeywordLevelWithUser;
constexpr double kUserRecordingMissRate = 0.05;
constexpr int kUserLevel = 55;  // about 1.8 deviations above the impostors' mean

void Report(const ProgressFn& progress, std::string_view stage, size_t done, size_t total) {
    if (progress) progress(stage, done, total);
}

uint16_t LanguageOfLocale(const std::string& locale) {
    std::u16string wide(locale.begin(), locale.end());
    for (char c : locale) {
        if (static_cast<unsigned char>(c) >= 0x80) throw BuildError("locale \"" + locale + "\": not a locale name");
    }
    const LCID id = locale.empty() ? 0 : LocaleNameToLCID(wide.c_str(), 0);
    if (id == 0 || (id & 0xFFFFu) == 0) throw BuildError("locale \"" + locale + "\": not a locale name");
    return static_cast<uint16_t>(id & 0xFFFFu);
}

uint32_t KeywordIdOfPhrase(const std::string& phrase) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : phrase) hash = (hash ^ c) * 16777619u;
    return (hash & 0x7FFFFFFFu) | 1u;
}

double Seconds(const std::vector<const Recording*>& recordings) {
    double samples = 0.0;
    for (const Recording* r : recordings) samples += static_cast<double>(r->samples.size());
    return samples / kSampleRate;
}

}  // namespace

BuiltModel BuildBaseModel(const BuildInputs& given, const BuildOptions& options, const ProgressFn& progress) {
    const RecordingIntake intake = TakeInRecordings(given, options);
    if (!intake.unusable.empty()) {
        std::string list;
        for (const UnusableRecording& r : intake.unusable)
            list += "\n  " + RecordingRoleName(r.role) + " " + r.name + ": " + r.reason;
        throw BuildError(std::to_string(intake.unusable.size()) + " recording" +
                         (intake.unusable.size() == 1 ? " cannot" : "s cannot") + " be used:" + list);
    }
    const BuildInputs& inputs = intake.usable;
    if (inputs.phrase.empty() || inputs.phrase.size() > 199 || inputs.phrase.find('\0') != std::string::npos) {
        throw BuildError("phrase \"" + inputs.phrase + "\": a phrase needs 1 to 199 bytes");
    }
    const uint16_t language = LanguageOfLocale(inputs.locale);
    if (inputs.positives.empty()) throw BuildError("phrase \"" + inputs.phrase + "\": no positive recordings");
    if (inputs.negatives.empty()) throw BuildError("phrase \"" + inputs.phrase + "\": no negative recordings");
    if (options.state_components < 1 || options.state_components > 16 || options.background_components < 1 ||
        options.user_components < 1 || options.states < 0 || options.states > kMostStates) {
        throw BuildError(
            "build options: states 0 to 40, 1 to 16 Gaussians per state, at least one background component");
    }
    if (options.noisy_copies < 0 || options.noisy_copies > 16) {
        throw BuildError("build options: 0 to 16 noisy copies of each recording");
    }
    for (double snr : options.noise_snrs_db) {
        if (!std::isfinite(snr) || snr < -10.0 || snr > 60.0) {
            throw BuildError("build options: noise SNRs lie between -10 and 60 dB");
        }
    }
    if (options.noisy_copies > 0 && (inputs.noises.empty() || options.noise_snrs_db.empty())) {
        throw BuildError("build options: noisy copies need noise recordings and at least one SNR");
    }
    for (const Recording& noise : inputs.noises) {
        if (noise.samples.empty()) throw BuildError(noise.name + ": an empty noise recording");
    }

    // Training and calibration sets.
    std::vector<const Recording*> train_pos, train_neg, cal_pos, cal_neg;
    const bool hold_out_positives = inputs.calibration_positives.empty();
    const bool hold_out_negatives = inputs.calibration_negatives.empty();
    for (size_t i = 0; i < inputs.positives.size(); ++i) {
        (hold_out_positives && i % kHoldOutEvery == kHoldOutEvery - 1 ? cal_pos : train_pos)
            .push_back(&inputs.positives[i]);
    }
    for (size_t i = 0; i < inputs.negatives.size(); ++i) {
        (hold_out_negatives && i % kHoldOutEvery == kHoldOutEvery - 1 ? cal_neg : train_neg)
            .push_back(&inputs.negatives[i]);
    }
    for (const Recording& r : inputs.calibration_positives) cal_pos.push_back(&r);
    for (const Recording& r : inputs.calibration_negatives) cal_neg.push_back(&r);
    if (train_pos.empty() || cal_pos.empty() || train_neg.empty() || cal_neg.empty()) {
        throw BuildError("phrase \"" + inputs.phrase + "\": too few recordings to train and calibrate (" +
                         std::to_string(inputs.positives.size()) + " positives, " +
                         std::to_string(inputs.negatives.size()) + " negatives)");
    }

    BuiltModel built;
    if (intake.padded > 0) {
        built.notes.push_back(std::to_string(intake.padded) + " positive" + (intake.padded == 1 ? "" : "s") +
                              " shorter than 1 s padded with 0.5 s of quiet audio on each side");
    }
    built.phrase = inputs.phrase;
    built.locale = inputs.locale;
    built.language = language;
    built.model_file = options.model_file.empty() ? inputs.phrase + ".bin" : options.model_file;
    built.keyword_id = options.keyword_id != 0 ? options.keyword_id : KeywordIdOfPhrase(inputs.phrase);

    // Where the keyword lies in each training positive.
    std::vector<KeywordSpan> spans(train_pos.size());
    ParallelFor(train_pos.size(), options.threads,
                [&](size_t i) { spans[i] = FindKeywordSpan(train_pos[i]->name, train_pos[i]->samples); });
    Report(progress, "keyword spans", train_pos.size(), train_pos.size());
    KeywordTrainingSet set;
    set.name = inputs.phrase;
    std::vector<double> lengths;
    for (size_t i = 0; i < train_pos.size(); ++i) {
        if (spans[i].trimmed_long) {
            built.notes.push_back(train_pos[i]->name + ": speech longer than 1.2 s, cut to its loudest 1.1 s");
        }
        set.positives.push_back(LabelledRecording{train_pos[i]->samples, spans[i].begin, spans[i].end});
        lengths.push_back(static_cast<double>(spans[i].end - spans[i].begin) / kFrameStepSamples);
    }
    for (const Recording* r : train_neg) set.negatives.push_back(r->samples);
    std::sort(lengths.begin(), lengths.end());
    const double median = lengths[lengths.size() / 2];

    // Noisy copies of every set; a positive's copies keep its clean span.
    const NoiseMixing mixing{options.noisy_copies, options.noise_snrs_db};
    const std::vector<NoisyCopy> noisy_train_pos = MakeNoisyCopies(train_pos, inputs.noises, mixing);
    const std::vector<NoisyCopy> noisy_train_neg = MakeNoisyCopies(train_neg, inputs.noises, mixing);
    const std::vector<NoisyCopy> noisy_cal_pos = MakeNoisyCopies(cal_pos, inputs.noises, mixing);
    const std::vector<NoisyCopy> noisy_cal_neg = MakeNoisyCopies(cal_neg, inputs.noises, mixing);
    for (const NoisyCopy& copy : noisy_train_pos) {
        set.positives.push_back(
            LabelledRecording{copy.recording.samples, spans[copy.source].begin, spans[copy.source].end});
    }
    for (const NoisyCopy& copy : noisy_train_neg) set.negatives.push_back(copy.recording.samples);
    for (const NoisyCopy& copy : noisy_cal_pos) cal_pos.push_back(&copy.recording);
    for (const NoisyCopy& copy : noisy_cal_neg) cal_neg.push_back(&copy.recording);
    if (mixing.copies_per_recording > 0) {
        built.notes.push_back(std::to_string(mixing.copies_per_recording) + " noisy copies of each recording with " +
                              std::to_string(inputs.noises.size()) + " noises");
    }

    TrainerSettings settings;
    settings.states = options.states > 0 ? options.states
                                         : std::clamp(static_cast<int>(std::lround(median / kFramesPerState)),
                                                      kFewestStates, kMostStates);
    settings.state_components = options.state_components;
    settings.alignment_iterations = options.alignment_iterations;
    settings.align_edges = true;
    settings.background_components = options.background_components;
    settings.background_includes_keyword = false;
    settings.user_components = options.user_components;
    settings.scale_quantile = 0.9;
    settings.duration_quantile = 0.02;
    settings.max_fit_frames = 60000;
    settings.language = language;
    settings.threads = options.threads;
    settings.seed = options.seed;
    settings.progress = progress;
    for (const LabelledRecording& p : set.positives) {
        const FrameSpan frames = KeywordFeatureFrames(p.samples, p.keyword_begin, p.keyword_end);
        if (frames.size() < settings.states) {
            settings.states = std::max(1, frames.size());
        }
    }
    TrainedModel model = TrainKeyword(set, settings);

    // User score statistics through the library's own enrollment.
    Report(progress, "user score statistics", 0, 1);
    std::vector<std::vector<NormalisedFrame>> user_keywords(train_pos.size());
    ParallelFor(train_pos.size(), options.threads, [&](size_t i) {
        const std::vector<NormalisedFrame> frames = NormalisedFeatures(train_pos[i]->samples, model.user_kind);
        const FrameSpan span = model.keyword_frames[i];
        for (int n = std::max(0, span.first); n < std::min<int>(span.end, static_cast<int>(frames.size())); ++n) {
            user_keywords[i].push_back(frames[static_cast<size_t>(n)]);
        }
    });
    const MeasuredUserScores users =
        MeasureUserScores(model.blob, inputs.phrase, train_pos, user_keywords, options.enrolled_speakers,
                          options.impostors_per_speaker, options.threads);
    built.notes.insert(built.notes.end(), users.notes.begin(), users.notes.end());
    if (users.impostor_scores.size() >= 2) SetUserScoreStats(model, users.mean, users.deviation);
    built.user_score_mean = model.description.keywords[0].user_score_mean_q20 / 1048576.0;
    built.user_score_deviation = model.description.keywords[0].user_score_deviation_q20 / 1048576.0;
    Report(progress, "user score statistics", 1, 1);

    // Calibration on the held-out recordings.
    const size_t jobs = cal_pos.size() + cal_neg.size();
    std::vector<double> positive_scores(cal_pos.size());
    std::vector<std::vector<double>> negative_peaks(cal_neg.size());
    ParallelFor(jobs, options.threads, [&](size_t job) {
        if (job < cal_pos.size()) {
            positive_scores[job] = model.BestReferenceHypothesis(cal_pos[job]->samples).score;
        } else {
            const size_t i = job - cal_pos.size();
            negative_peaks[i] = TrackPeaks(model.ReferenceTrack(cal_neg[i]->samples), model.range_low);
        }
    });
    Report(progress, "calibration", jobs, jobs);
    std::vector<double> peaks;
    for (const std::vector<double>& p : negative_peaks) peaks.insert(peaks.end(), p.begin(), p.end());
    built.calibration_hours = Seconds(cal_neg) / 3600.0;
    const ThresholdCalibration calibration = CalibrateThresholds(positive_scores, peaks, built.calibration_hours);
    SetKeywordThresholds(model, calibration.thresholds);
    built.calibration = calibration.levels;

    built.keyword_only_level = 69;
    built.keyword_level = kKeywordLevelWithUser;
    built.user_level = kUserLevel;
    built.user_recording_level = 0;
    for (int level = 0; level <= kUserRecordingMaxLevel; ++level) {
        if (built.calibration[static_cast<size_t>(level)].miss_rate <= kUserRecordingMissRate)
            built.user_recording_level = level;
    }
    built.model = std::move(model.blob);
    built.model_version = options.model_version;
    built.config = BaseModelConfigText(built, options.model_version);
    return built;
}

}  // namespace kxbuild
