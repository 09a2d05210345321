#include "tools/kxvedra/keyword_scanner.h"

#include <algorithm>

#include "engine/confidence_level.h"

namespace kxvedra {
namespace {

constexpr uint8_t kFlagsKeyword = 13;         // keyword search (bits 2, 3 as the library sets them)
constexpr uint8_t kFlagsKeywordAndUser = 15;  // and user verification

// The frame the search scores is the normaliser's read count after an
// arming: frame j is the analysis window of blocks j to j + 2 (the front end
// restarts with the engine), averaged with the four frames before it, so it
// describes the audio of about block j (measured on synthetic keywords of
// known span: start and end within 20 ms). The normaliser's backlog, the
// frames written but not read, is what puts it behind the block just fed.

// A rejection after a keyword was found is the user check's: either at the
// step that found a keyword without end detection, or once the end of one
// with end detection was found. By then the keyword's hypothesis may have
// fallen already, so the found end counts as much as a detected keyword.
// A rejection without a selected keyword is speech that ended without one.
bool SpeakerRejected(const VoiceWakeupEngine& engine) {
    return engine.search_on && engine.selected_keyword >= 0 && (engine.summary_detected || engine.end.found);
}

}  // namespace

bool KeywordScanner::Start(const std::vector<uint8_t>* model, const std::vector<std::string>& keywords,
                           const ScanSettings& settings, std::string* error) {
    std::vector<KeywordSensitivityOverride> overrides;
    if (!settings.keyword_levels.empty()) {
        if (settings.keyword_levels.size() != keywords.size()) {
            *error = "one level per keyword is needed";
            return false;
        }
        for (size_t k = 0; k < keywords.size(); ++k)
            overrides.push_back({keywords[k].c_str(), settings.keyword_levels[k]});
    } else if (settings.keyword_sensitivity != kDefaultKeywordSensitivity) {
        for (const std::string& phrase : keywords) overrides.push_back({phrase.c_str(), settings.keyword_sensitivity});
    }
    VoiceWakeupInitParams params;
    params.model = model->data();
    params.model_size = static_cast<uint32_t>(model->size());
    params.flags = settings.verify_user ? kFlagsKeywordAndUser : kFlagsKeyword;
    params.override_count = static_cast<uint32_t>(overrides.size());
    params.overrides = overrides.data();
    params.user_sensitivity = settings.user_sensitivity;
    const int status = detector_.Initialize(params);
    if (status != kDetectorOk) {
        *error = "the detector does not take the model (engine status " + std::to_string(status) + ")";
        return false;
    }
    keyword_count_ = keywords.size();
    report_unverified_ = settings.verify_user && settings.report_unverified;
    block_count_ = 0;
    fed_ = 0;
    rejections_ = 0;
    rearm_failed_ = false;
    armed_at_ = 0;
    following_ = false;
    return true;
}

void KeywordScanner::Feed(const int16_t* samples, size_t count, const std::function<void(const Detection&)>& report) {
    while (count > 0) {
        // With 100 samples waiting and 250 arriving, this takes 60 to fill a block of 160, then a
        // whole block, and leaves 30 for the next call.
        const size_t take = std::min(count, size_t{kEngineBlockSamples} - block_count_);
        std::copy_n(samples, take, block_ + block_count_);
        block_count_ += take;
        samples += take;
        count -= take;
        fed_ += take;
        if (block_count_ == kEngineBlockSamples) {
            // Cleared before Step so that fed_ - block_count_ in Decide gives the end of the block
            // just completed.
            block_count_ = 0;
            Step(block_, report);
        }
    }
}

void KeywordScanner::Step(const int16_t* block, const std::function<void(const Detection&)>& report) {
    // Decide runs only when Process returns 0. After a failed re-arm samples are still counted in
    // fed_ but no longer scanned.
    if (!rearm_failed_ && detector_.Process(block, kEngineBlockSamples) == 0) Decide(report);
}

void KeywordScanner::FollowKeyword(const VoiceWakeupEngine& engine) {
    const int k = engine.selected_keyword;
    if (!engine.search_on || k < 0 || uint32_t(k) >= engine.keyword_count) return;
    // The frame the last step searched, counted from the arming.
    const int64_t frame = int64_t{engine.normaliser.frames_read} - 1;
    if (!following_) {
        // Selected at this block: the snapshot holds the selecting step.
        following_ = true;
        peak_score_ = engine.snapshot[k].score;
        peak_duration_ = engine.snapshot[k].duration;
        peak_frame_ = frame;
    }
    if (engine.live[k].score > peak_score_) {
        peak_score_ = engine.live[k].score;
        peak_duration_ = engine.live[k].duration;
        peak_frame_ = frame;
    }
}

void KeywordScanner::PlaceKeyword(const VoiceWakeupEngine& engine, Detection* detection) const {
    if (!following_ || size_t(detection->keyword) >= engine.keyword_count) return;
    const uint32_t levels = engine.model.keyword_level_count;
    const int16_t* thresholds = engine.model.keyword_thresholds + size_t(detection->keyword) * levels;
    detection->level = std::max<int>(detection->level, ConfidenceLevel(peak_score_, thresholds, levels));
    const int64_t end_frame = peak_frame_ + 1;
    const int64_t start_frame = end_frame - std::max<int64_t>(peak_duration_, 1);
    const auto at = [&](int64_t frame) {
        const int64_t sample = static_cast<int64_t>(armed_at_) + frame * kEngineBlockSamples;
        return static_cast<uint64_t>(std::clamp<int64_t>(sample, 0, static_cast<int64_t>(fed_)));
    };
    detection->start_sample = at(start_frame);
    detection->end_sample = at(end_frame);
}

void KeywordScanner::Rearm() {
    // A detector that cannot be re-armed would stay decided; it is not fed
    // again rather than report the same decision at every step.
    if (detector_.Rearm() != kDetectorOk) rearm_failed_ = true;
    armed_at_ = fed_ - block_count_;
    following_ = false;
}

bool KeywordScanner::Decide(const std::function<void(const Detection&)>& report) {
    const VoiceWakeupEngine* engine = detector_.engine();
    if (engine == nullptr) return false;
    FollowKeyword(*engine);
    if (observer_) {
        const VoiceWakeupResult& result = detector_.GetResult();
        StepRecord step;
        step.sample = fed_ - block_count_;
        step.state = engine->state;
        for (uint32_t k = 0; k < engine->keyword_count; ++k) step.keyword_scores.push_back(engine->live[k].score);
        for (uint32_t j = 0; j < engine->entry_count; ++j) step.user_scores.push_back(engine->users[j].score);
        step.levels.assign(result.levels, result.levels + result.level_count);
        observer_(step);
    }
    if (engine->state == kDetectionDetected) {
        const VoiceWakeupResult& result = detector_.GetResult();
        Detection detection;
        detection.keyword = engine->selected_keyword;
        if (detection.keyword >= 0 && size_t(detection.keyword) < result.level_count)
            detection.level = result.levels[detection.keyword];
        if (engine->selected_entry >= 0) {
            detection.user_entry = engine->selected_entry;
            const size_t index = keyword_count_ + size_t(engine->selected_entry);
            if (index < result.level_count) detection.user_level = result.levels[index];
        }
        detection.sample = fed_ - block_count_;
        detection.levels.assign(result.levels, result.levels + result.level_count);
        PlaceKeyword(*engine, &detection);
        report(detection);
    } else if (engine->state == kDetectionRejected && report_unverified_ && SpeakerRejected(*engine)) {
        // The keyword was found and its speaker rejected: the keyword's level
        // alone, every pair unverified.
        const VoiceWakeupResult& result = detector_.GetResult();
        Detection detection;
        detection.keyword = engine->selected_keyword;
        detection.levels.assign(result.level_count, 0);
        if (size_t(detection.keyword) < result.level_count) {
            detection.level = result.levels[detection.keyword];
            detection.levels[size_t(detection.keyword)] = result.levels[detection.keyword];
        }
        detection.sample = fed_ - block_count_;
        PlaceKeyword(*engine, &detection);
        report(detection);
    } else if (engine->state == kDetectionRejected) {
        ++rejections_;
    } else {
        return false;
    }
    Rearm();
    return true;
}

void KeywordScanner::End(const std::function<void(const Detection&)>& report) {
    // A partial last block never reaches the engine, as with the library.
    while (!rearm_failed_ && detector_.Process(nullptr, 0) == 0) Decide(report);
    if (rearm_failed_) return;
    const VoiceWakeupEngine* engine = detector_.engine();
    // An engine still undecided after draining is told to finish, and Decide then reports whatever
    // that settles.
    if (engine != nullptr && engine->state != kDetectionDetected && engine->state != kDetectionRejected) {
        detector_.Finish();
        Decide(report);
    }
}

}  // namespace kxvedra
