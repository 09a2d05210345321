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
#include "builder/room_conditions.h"
#include "builder/threshold_calibration.h"
#include "builder/user_score_stats.h"
#include "platform/locale_names.h"

namespace kxbuild {
namespace {

// Seconds divides sample counts by this, and the calibration hours come from Seconds, so each
// false-alarm rate in the level table scales with it.
constexpr double kSampleRate = 16000.0;
constexpr int kHoldOutEvery = 5;         // without calibration sets: every fifth recording is held out
constexpr double kFramesPerState = 4.0;  // one state per 40 ms of the median keyword
// Bounds only the count derived from the median keyword length; a count given in the options may
// be lower.
constexpr int kFewestStates = 6;
// Also the upper limit for a count given in the options. The error text in BuildBaseModel spells
// out 40, so the two change together.
constexpr int kMostStates = 40;
constexpr int kKeywordLevelWithUser = 60;  // about 4 false alarms an hour before the user check
// An enrollment recording must reach the level detection with user data
// uses, lowered to where at most 5 % of the held-out keywords fall short.
constexpr int kUserRecordingMaxLevel = kKeywordLevelWithUser;
constexpr double kUserRecordingMissRate = 0.05;
// About 1.7 deviations above the start of a user's table. Chosen on the fsdd
// calibration split through the module's road (zero, nine, seven, three
// build seeds): the lowest user level at which no word's pattern accepts
// more than 2 % of the other speakers' keywords; at 55, 2 to 6 % more of the
// enrolled speakers' own takes were refused.
constexpr int kUserLevel = 51;
constexpr long kHardLeadSamples = 8000;  // before a hard negative's stretch: the normaliser settles
// 0.2 s kept after the end of the hypothesis; the lead above is 0.5 s.
constexpr long kHardTailSamples = 3200;
constexpr int kHardRepeats = 3;  // how much more a hard stretch weighs in the background's fit

// The callback is optional: an empty ProgressFn is skipped here, so callers need no test of their
// own.
void Report(const ProgressFn& progress, std::string_view stage, size_t done, size_t total) {
    if (progress) progress(stage, done, total);
}

// Gives the low 16 bits of the locale's identifier, such as 0x0409 for en-US in the Windows
// numbering. The name is widened byte by byte, which is right for ASCII only; the loop therefore
// refuses bytes from 0x80 up before the lookup sees them.
uint16_t LanguageOfLocale(const std::string& locale) {
    std::u16string wide(locale.begin(), locale.end());
    for (char c : locale) {
        if (static_cast<unsigned char>(c) >= 0x80) throw BuildError("locale \"" + locale + "\": not a locale name");
    }
    // In the Windows API an empty name means the invariant locale, which has an identifier of its
    // own. Setting 0 here makes an empty locale fail the next test instead.
    const LCID id = locale.empty() ? 0 : LocaleNameToLCID(wide.c_str(), 0);
    // The second test looks at the part that is returned. A language of 0 must not get out,
    // because ReadExistingFolder takes 0 to mean that languages are not compared.
    if (id == 0 || (id & 0xFFFFu) == 0) throw BuildError("locale \"" + locale + "\": not a locale name");
    return static_cast<uint16_t>(id & 0xFFFFu);
}

// The same phrase gets the same id in each build, so a rebuilt keyword keeps its number. The top
// bit is cleared and the lowest set, which keeps the id between 1 and 0x7FFFFFFF: a hash of
// 0x80000000 would become 1, not the 0 that means "no id given" in the options. Two phrases can
// share an id; WriteBaseModel refuses that within one folder.
uint32_t KeywordIdOfPhrase(const std::string& phrase) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : phrase) hash = (hash ^ c) * 16777619u;
    return (hash & 0x7FFFFFFFu) | 1u;
}

// Adds up in double, so long sets lose no fraction in the division; an empty list gives 0. Copies
// count like any other recording: 57,600,000 samples are one hour.
double Seconds(const std::vector<const Recording*>& recordings) {
    double samples = 0.0;
    for (const Recording* r : recordings) samples += static_cast<double>(r->samples.size());
    return samples / kSampleRate;
}

// The noise a noisy copy's name ends with ("... + NOISE at N dB"): its file name without folder and extension.
std::string NoiseName(const std::vector<Recording>& noises, const std::string& copy_name) {
    for (const Recording& noise : noises) {
        // The text on both sides of the name keeps a noise called "fan" from matching a copy made
        // with "fan2". It has to agree with the names MakeNoisyCopies gives, or the condition is
        // reported as "?".
        const std::string marker = " + " + noise.name + " at ";
        if (copy_name.find(marker) == std::string::npos) continue;
        // Without a folder, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is
        // kept. Likewise a name without a dot is returned uncut below: "noises/fan.wav" becomes
        // "fan", and "fan" stays "fan".
        std::string name = noise.name.substr(noise.name.find_last_of("/\\") + 1);
        return name.substr(0, name.find_last_of('.'));
    }
    return "?";
}

}  // namespace

// Runs from raw recordings to a finished model and config in memory; WriteBaseModel puts them in a
// folder. Options and inputs are checked before the costly work, and bad ones end in a BuildError.
// The held-out recordings are kept apart from the training ones throughout, because the thresholds
// and enrollment level are measured on them.
BuiltModel BuildBaseModel(const BuildInputs& given, const BuildOptions& options, const ProgressFn& progress) {
    const RecordingIntake intake = TakeInRecordings(given, options);
    // The unusable recordings are listed in one error, so a user can correct them together and
    // need not run the build once per recording.
    if (!intake.unusable.empty()) {
        std::string list;
        for (const UnusableRecording& r : intake.unusable)
            list += "\n  " + RecordingRoleName(r.role) + " " + r.name + ": " + r.reason;
        throw BuildError(std::to_string(intake.unusable.size()) + " recording" +
                         (intake.unusable.size() == 1 ? " cannot" : "s cannot") + " be used:" + list);
    }
    // From here on the recordings taken in are used, not `given`. The training and calibration
    // lists below hold pointers into this object, so `intake` has to live until the function
    // returns.
    const BuildInputs& inputs = intake.usable;
    if (inputs.phrase.empty() || inputs.phrase.size() > 199 || inputs.phrase.find('\0') != std::string::npos) {
        throw BuildError("phrase \"" + inputs.phrase + "\": a phrase needs 1 to 199 bytes");
    }
    const uint16_t language = LanguageOfLocale(inputs.locale);
    if (inputs.positives.empty()) throw BuildError("phrase \"" + inputs.phrase + "\": no positive recordings");
    if (inputs.negatives.empty()) throw BuildError("phrase \"" + inputs.phrase + "\": no negative recordings");
    // A state count of 0 is allowed and means that it is derived from the median keyword length
    // further down.
    if (options.state_components < 1 || options.state_components > 16 || options.background_components < 1 ||
        options.user_components < 1 || options.states < 0 || options.states > kMostStates) {
        throw BuildError(
            "build options: states 0 to 40, 1 to 16 Gaussians per state, at least one background component");
    }
    if (options.noisy_copies < 0 || options.noisy_copies > 16) {
        throw BuildError("build options: 0 to 16 noisy copies of each recording");
    }
    for (double snr : options.noise_snrs_db) {
        // The finite test is needed for NaN, for which both comparisons are false and which would
        // otherwise pass.
        if (!std::isfinite(snr) || snr < -10.0 || snr > 60.0) {
            throw BuildError("build options: noise SNRs lie between -10 and 60 dB");
        }
    }
    if (options.room_copies < 0 || options.room_copies > 16 || options.negative_room_copies < 0 ||
        options.negative_room_copies > 16) {
        throw BuildError("build options: 0 to 16 room copies of each recording");
    }
    for (int copies : {options.training_noisy_copies, options.training_negative_noisy_copies,
                       options.training_room_copies, options.training_negative_room_copies}) {
        if (copies < -1 || copies > 16) {
            throw BuildError("build options: 0 to 16 copies of each training recording (-1: as in calibration)");
        }
    }
    for (double snr : options.training_noise_snrs_db) {
        if (!std::isfinite(snr) || snr < -10.0 || snr > 60.0) {
            throw BuildError("build options: noise SNRs lie between -10 and 60 dB");
        }
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(options.hard_negative_share >= 0.0 && options.hard_negative_share <= 1.0)) {
        throw BuildError("build options: the hard negatives' share lies between 0 and 1");
    }
    // Infinite floors are accepted: minus infinity lets each noisy copy train, plus infinity none.
    // With NaN the comparison in `trains` would be false for each copy and drop them all without a
    // word.
    if (std::isnan(options.training_snr_floor_db))
        throw BuildError("build options: the training SNR floor is no number");
    if (options.rooms && inputs.noises.empty())
        throw BuildError("build options: room copies need noise recordings (a far talker's floor is one)");
    if (options.noisy_copies > 0 && (inputs.noises.empty() || options.noise_snrs_db.empty())) {
        throw BuildError("build options: noisy copies need noise recordings and at least one SNR");
    }
    const std::vector<Recording>& training_noises =
        inputs.training_noises.empty() ? inputs.noises : inputs.training_noises;
    const std::vector<double>& training_snrs =
        options.training_noise_snrs_db.empty() ? options.noise_snrs_db : options.training_noise_snrs_db;
    // A negative training count takes the calibration count, while 0 really means no copies: with
    // 3 calibration copies, -1 gives 3 and 0 gives 0.
    const auto as_calibration = [](int training, int calibration) { return training >= 0 ? training : calibration; };
    const int noisy_train_pos_copies = as_calibration(options.training_noisy_copies, options.noisy_copies);
    const int noisy_train_neg_copies = as_calibration(options.training_negative_noisy_copies, options.noisy_copies);
    if (!inputs.training_noises.empty() && inputs.noises.empty())
        throw BuildError("build options: training noises need noises for the calibration copies too");
    // Looks at the resolved counts, since training can ask for copies when calibration asks for
    // none. It also ensures that `trains` below has an SNR to take the remainder by.
    if (std::max(noisy_train_pos_copies, noisy_train_neg_copies) > 0 &&
        (training_noises.empty() || training_snrs.empty())) {
        throw BuildError("build options: noisy copies need noise recordings and at least one SNR");
    }
    for (const std::vector<Recording>* bank : {&inputs.noises, &inputs.training_noises}) {
        for (const Recording& noise : *bank) {
            if (noise.samples.empty()) throw BuildError(noise.name + ": an empty noise recording");
        }
    }

    // Training and calibration sets.
    std::vector<const Recording*> train_pos, train_neg, cal_pos, cal_neg;
    // Decided separately for positives and negatives: a caller may supply one calibration set and
    // have the other split off.
    const bool hold_out_positives = inputs.calibration_positives.empty();
    const bool hold_out_negatives = inputs.calibration_negatives.empty();
    // Indexes 4, 9, 14 and so on are held out, so the order of the inputs decides which. Of 12
    // positives, 10 train and 2 calibrate; with 4 or fewer none is held out and the check below
    // throws.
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
    // Each job writes only its own element of `spans`, so the threads need no lock. Calibration
    // positives get no span, as they are scored over their whole length.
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
        // Divided by the frame step, the length is in feature frames, the unit of kFramesPerState.
        lengths.push_back(static_cast<double>(spans[i].end - spans[i].begin) / kFrameStepSamples);
    }
    for (const Recording* r : train_neg) set.negatives.push_back(r->samples);
    std::sort(lengths.begin(), lengths.end());
    // With an even count this is the upper of the two middle values. It is taken before copies are
    // added, so room speed changes do not shift it, and the check on the sets ensures there is at
    // least one length.
    const double median = lengths[lengths.size() / 2];

    // Room copies of every set (with noises only: the far talker's floor is
    // one of them), then noisy copies of the recordings and the room copies
    // alike; a positive's copies keep the span found in the clean recording
    // (moved with a speed change).
    const bool rooms = options.rooms;
    // Runs parallel to train_pos_rooms: first the clean positives, then their room copies. A noisy
    // copy's `source` indexes both, so an entry added to one list needs its partner in the other
    // at the same position.
    std::vector<std::pair<size_t, size_t>> train_spans;
    for (const KeywordSpan& span : spans) train_spans.emplace_back(span.begin, span.end);
    // The salts 0 to 3 give each of the four sets a seed of its own, without meeting those of the
    // next build seed: seed 1 uses 4 to 7, seed 2 uses 8 to 11. A fifth set would need a larger
    // factor, as salt 4 of seed 1 equals salt 0 of seed 2.
    const auto room_copies = [&](const std::vector<const Recording*>& of, int copies, bool positives, uint64_t salt,
                                 const std::vector<std::pair<size_t, size_t>>& of_spans,
                                 const std::vector<Recording>& noises) {
        return MakeRoomCopies(of, of_spans, noises, RoomMixing{rooms ? copies : 0, positives, options.seed * 4 + salt});
    };
    const std::vector<RoomCopy> room_train_pos =
        room_copies(train_pos, as_calibration(options.training_room_copies, options.room_copies), true, 0, train_spans,
                    training_noises);
    const std::vector<RoomCopy> room_train_neg =
        room_copies(train_neg, as_calibration(options.training_negative_room_copies, options.negative_room_copies),
                    false, 1, {}, training_noises);
    const std::vector<RoomCopy> room_cal_pos = room_copies(cal_pos, options.room_copies, true, 2, {}, inputs.noises);
    const std::vector<RoomCopy> room_cal_neg =
        room_copies(cal_neg, options.negative_room_copies, false, 3, {}, inputs.noises);
    // One label per entry of cal_pos, in the same order. Each later addition to cal_pos adds a
    // label too, because LevelsByCondition pairs labels with scores by position.
    std::vector<std::string> cal_conditions(cal_pos.size(), "clean");
    // The index of the first copy in the training positives, so it has to be set before the loop
    // below appends any.
    if (rooms) set.copies_from = set.positives.size();
    // The lists point into the room copy vectors, which are const and live to the end of the
    // function, so the pointers stay valid.
    std::vector<const Recording*> train_pos_rooms = train_pos, train_neg_rooms = train_neg;
    for (const RoomCopy& copy : room_train_pos) {
        set.positives.push_back(LabelledRecording{copy.recording.samples, copy.keyword_begin, copy.keyword_end});
        train_pos_rooms.push_back(&copy.recording);
        train_spans.emplace_back(copy.keyword_begin, copy.keyword_end);
    }
    for (const RoomCopy& copy : room_train_neg) {
        set.negatives.push_back(copy.recording.samples);
        train_neg_rooms.push_back(&copy.recording);
    }
    for (const RoomCopy& copy : room_cal_pos) {
        cal_pos.push_back(&copy.recording);
        cal_conditions.push_back(copy.kind);
    }
    for (const RoomCopy& copy : room_cal_neg) cal_neg.push_back(&copy.recording);
    if (!room_train_pos.empty() || !room_train_neg.empty()) {
        built.notes.push_back(std::to_string(room_train_pos.size() + room_cal_pos.size()) +
                              " room copies of positives, " +
                              std::to_string(room_train_neg.size() + room_cal_neg.size()) + " of negatives");
    }

    const NoiseMixing mixing{options.noisy_copies, options.noise_snrs_db};
    const std::vector<NoisyCopy> noisy_train_pos =
        MakeNoisyCopies(train_pos_rooms, training_noises, NoiseMixing{noisy_train_pos_copies, training_snrs});
    const std::vector<NoisyCopy> noisy_train_neg =
        MakeNoisyCopies(train_neg_rooms, training_noises, NoiseMixing{noisy_train_neg_copies, training_snrs});
    // Both calls come before the loops that append their results, so noise is mixed into clean
    // recordings and room copies but not into noisy copies again. The calibration background is
    // not in cal_neg yet either and gets no noise.
    const std::vector<NoisyCopy> noisy_cal_pos = MakeNoisyCopies(cal_pos, inputs.noises, mixing);
    const std::vector<NoisyCopy> noisy_cal_neg = MakeNoisyCopies(cal_neg, inputs.noises, mixing);
    // Copies below the training floor calibrate but do not train (copy k has SNR k mod the SNRs).
    const auto trains = [&](size_t k) {
        // With SNRs of 20, 10 and 0 dB and a floor of 5, copies 0, 1, 3 and 4 train while 2 and 5
        // do not.
        return training_snrs[k % training_snrs.size()] >= options.training_snr_floor_db;
    };
    for (size_t k = 0; k < noisy_train_pos.size(); ++k) {
        const size_t source = noisy_train_pos[k].source;
        if (trains(k)) {
            set.positives.push_back(LabelledRecording{noisy_train_pos[k].recording.samples, train_spans[source].first,
                                                      train_spans[source].second});
        }
    }
    for (size_t k = 0; k < noisy_train_neg.size(); ++k) {
        if (trains(k)) set.negatives.push_back(noisy_train_neg[k].recording.samples);
    }
    for (const NoisyCopy& copy : noisy_cal_pos) {
        cal_pos.push_back(&copy.recording);
        cal_conditions.push_back("noise " + NoiseName(inputs.noises, copy.recording.name));
    }
    for (const NoisyCopy& copy : noisy_cal_neg) cal_neg.push_back(&copy.recording);
    if (mixing.copies_per_recording > 0) {
        built.notes.push_back(std::to_string(mixing.copies_per_recording) + " noisy copies of each recording with " +
                              std::to_string(inputs.noises.size()) + " noises");
    }
    const bool own_training_copies = !inputs.training_noises.empty() || !options.training_noise_snrs_db.empty() ||
                                     options.training_noisy_copies >= 0 ||
                                     options.training_negative_noisy_copies >= 0 || options.training_room_copies >= 0 ||
                                     options.training_negative_room_copies >= 0;
    if (own_training_copies) {
        built.notes.push_back(
            "training copies: " + std::to_string(room_train_pos.size()) + " room and " +
            std::to_string(noisy_train_pos.size()) + " noisy of positives, " + std::to_string(room_train_neg.size()) +
            " room and " + std::to_string(noisy_train_neg.size()) + " noisy of negatives, with " +
            std::to_string(training_noises.size()) + (training_noises.size() == 1 ? " noise" : " noises"));
    }

    TrainerSettings settings;
    // A median of 60 frames gives 60 / 4 = 15 states. One of 17 rounds to 4 and is raised to 6;
    // one of 200 gives 50 and is lowered to 40.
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
    // Lowers the state count to the frame count of the shortest positive, copies included, even
    // when the options gave the number: 15 states and a positive of 11 frames make 11. The floor
    // of 1 keeps an empty span from asking for no states.
    for (const LabelledRecording& p : set.positives) {
        const FrameSpan frames = KeywordFeatureFrames(p.samples, p.keyword_begin, p.keyword_end);
        if (frames.size() < settings.states) {
            settings.states = std::max(1, frames.size());
        }
    }
    TrainedModel model = TrainKeyword(set, settings);
    if (options.hard_negative_share > 0.0) {
        // Where this model scores the negatives highest: those stretches
        // (with half a second before them, for the normaliser) go into the
        // background's training again, and the model is trained again.
        const size_t count = set.negatives.size();
        std::vector<ReferenceHypothesis> best(count);
        // An entry still at -1 after scoring has no end frame to cut a stretch from and is left
        // out of the ranking below.
        std::vector<int> best_frame(count, -1);
        ParallelFor(count, options.threads,
                    [&](size_t i) { best[i] = model.BestReferenceHypothesis(set.negatives[i], &best_frame[i]); });
        std::vector<size_t> order;
        for (size_t i = 0; i < count; ++i)
            if (best_frame[i] >= 0) order.push_back(i);
        // A stable sort keeps equal scores in input order, so the choice does not depend on the
        // sort's internals.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return best[a].score > best[b].score; });
        // Rounding up makes even a tiny share pick one negative, if any could be ranked: a share
        // of 0.1 of 45 negatives is 4.5, so 5 are taken.
        const size_t hard = std::min(
            order.size(), static_cast<size_t>(std::ceil(options.hard_negative_share * static_cast<double>(count))));
        for (size_t k = 0; k < hard; ++k) {
            const std::vector<int16_t>& samples = set.negatives[order[k]];
            const long end_frame = best_frame[order[k]] + 1;
            // The end frame is exclusive, so subtracting the duration gives the first frame. With
            // a step of 160 samples, a best frame of 199 and a duration of 60, the stretch starts
            // at 140 x 160 - 8000 = 14400; near the start of a recording it is cut to 0.
            const long first =
                std::max(0L, (end_frame - best[order[k]].duration) * kFrameStepSamples - kHardLeadSamples);
            // In the same example the stretch ends at 200 x 160 + 3200 = 35200, or at the end of
            // the recording if that comes first.
            const long last =
                std::min(static_cast<long>(samples.size()), end_frame * kFrameStepSamples + kHardTailSamples);
            if (last <= first) continue;
            // Copied before anything is appended: push_back can move the elements of
            // set.negatives, after which `samples` must not be used. The next round looks its
            // recording up afresh.
            const std::vector<int16_t> stretch(samples.begin() + first, samples.begin() + last);
            // The full recording stays in the set as well, so the hard stretch occurs four times
            // in all.
            for (int r = 0; r < kHardRepeats; ++r) set.negatives.push_back(stretch);
        }
        Report(progress, "hard negatives", hard, count);
        // Trains anew on the enlarged negatives with unchanged positives and settings. What
        // follows, the keyword frames included, comes from this second model.
        model = TrainKeyword(set, settings);
    }

    // User score statistics through the library's own enrollment.
    Report(progress, "user score statistics", 0, 1);
    std::vector<std::vector<NormalisedFrame>> user_keywords(train_pos.size());
    // The clean positives were put into the training set first, so keyword_frames[i] belongs to
    // train_pos[i]. The loop limits its span to the frames that the user features really have.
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
    // A deviation needs at least two scores; with fewer, the model keeps the statistics it came
    // out of training with.
    if (users.impostor_scores.size() >= 2) SetUserScoreStats(model, users.mean, users.deviation);
    // Read back from the model description, so the reported numbers are those stored, rounding
    // included. They are fixed point with 20 fractional bits: 524288 / 1048576 = 0.5.
    built.user_score_mean = model.description.keywords[0].user_score_mean_q20 / 1048576.0;
    built.user_score_deviation = model.description.keywords[0].user_score_deviation_q20 / 1048576.0;
    Report(progress, "user score statistics", 1, 1);

    // Calibration on the held-out recordings; the background is scored as it is.
    std::vector<const Recording*> cal_background;
    for (const Recording& r : inputs.calibration_background) cal_background.push_back(&r);
    // Joined only after the noisy copies were made; from here the background counts as negative
    // audio for both the peaks and the hours.
    cal_neg.insert(cal_neg.end(), cal_background.begin(), cal_background.end());
    const size_t jobs = cal_pos.size() + cal_neg.size();
    std::vector<double> positive_scores(cal_pos.size());
    std::vector<std::vector<double>> negative_peaks(cal_neg.size());
    // Positives and negatives share one range of job numbers: with 10 positives, job 12 is
    // negative 2. A positive yields its single best score, a negative all the peaks of its track,
    // because false alarms are counted over time. Each job fills its own slot, so the pooled order
    // does not depend on the threads.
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
    // The hours must cover exactly the audio the peaks came from, copies and background included,
    // or the rates per hour would be off. If each negative has three noisy copies of its own
    // length, 0.1 h counts as 0.4 h.
    built.calibration_hours = Seconds(cal_neg) / 3600.0;
    // This is a part of calibration_hours, not an addition to it.
    built.calibration_background_hours = Seconds(cal_background) / 3600.0;
    const ThresholdCalibration calibration = CalibrateThresholds(positive_scores, peaks, built.calibration_hours);
    SetKeywordThresholds(model, calibration.thresholds);
    built.calibration = calibration.levels;
    // Without rooms the list stays empty, and the config text then leaves out the section on
    // conditions.
    if (rooms) built.condition_levels = LevelsByCondition(positive_scores, cal_conditions, calibration.thresholds);

    built.keyword_only_level = 69;
    built.keyword_level = kKeywordLevelWithUser;
    built.user_level = kUserLevel;
    built.user_recording_level = 0;
    if (rooms) {
        // Enrollment recordings are made near the device in a quiet room: their
        // level comes from the clean calibration keywords, not the room copies.
        const std::vector<int>& clean_levels = built.condition_levels.front().second;
        // Keeps the last level that passes, which is the highest, since the number falling below
        // can only grow with the level. Of 40 clean keywords 2 may fall short: if the three lowest
        // have levels 30, 41 and 52, the result is 52, because at 53 three would fail.
        for (int level = 0; level <= kUserRecordingMaxLevel; ++level) {
            const auto below =
                std::count_if(clean_levels.begin(), clean_levels.end(), [level](int l) { return l < level; });
            if (static_cast<double>(below) <= kUserRecordingMissRate * static_cast<double>(clean_levels.size()))
                built.user_recording_level = level;
        }
    } else {
        // Here the miss rate comes from the calibration table over all held-out positives, noisy
        // copies included. The level stays 0 if none passes, and the table must reach at least
        // kUserRecordingMaxLevel.
        for (int level = 0; level <= kUserRecordingMaxLevel; ++level) {
            if (built.calibration[static_cast<size_t>(level)].miss_rate <= kUserRecordingMissRate)
                built.user_recording_level = level;
        }
    }
    // Moved out last, after the user statistics and the thresholds have been set on the model;
    // `model.blob` must not be read afterwards.
    built.model = std::move(model.blob);
    built.model_version = options.model_version;
    // The text is made from the fields of `built`, so the file name, keyword id, four levels and
    // calibration results all have to be filled in by now.
    built.config = BaseModelConfigText(built, options.model_version);
    return built;
}

}  // namespace kxbuild
