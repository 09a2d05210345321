/*
 * Cuts a sample stream into engine blocks, runs the detector on each and turns its decisions into
 * reports. Start must succeed first; Feed then collects samples until a block is full, and Step
 * hands it over and lets Decide read the engine's state. Decide re-arms the detector after each
 * decision, so one stream can give many detections. End drains what the engine still holds and
 * forces a last decision.
 */
#include "tools/kxvedra/keyword_scanner.h"

#include <algorithm>

namespace kxvedra {
namespace {

constexpr uint8_t kFlagsKeyword = 13;         // keyword search (bits 2, 3 as the library sets them)
constexpr uint8_t kFlagsKeywordAndUser = 15;  // and user verification

}  // namespace

bool KeywordScanner::Start(const std::vector<uint8_t>* model, const std::vector<std::string>& keywords,
                           const ScanSettings& settings, std::string* error) {
    std::vector<KeywordSensitivityOverride> overrides;
    // Per-keyword levels take precedence over the common sensitivity. When neither differs from
    // the default, no overrides are passed.
    if (!settings.keyword_levels.empty()) {
        if (settings.keyword_levels.size() != keywords.size()) {
            *error = "one level per keyword is needed";
            return false;
        }
        // The overrides borrow the phrases' character pointers, so the keywords must stay
        // unchanged while Initialize runs.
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
    // The counters are reset only once the detector has accepted the model. The step observer is
    // left as set.
    keyword_count_ = keywords.size();
    report_unverified_ = settings.verify_user && settings.report_unverified;
    block_count_ = 0;
    fed_ = 0;
    rejections_ = 0;
    rearm_failed_ = false;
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

bool KeywordScanner::Decide(const std::function<void(const Detection&)>& report) {
    const VoiceWakeupEngine* engine = detector_.engine();
    if (engine == nullptr) return false;
    // Runs before the re-arm below, so the observer sees the scores and state that led to the
    // decision.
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
            // Level bytes hold the keywords first and the user entries after them: with three
            // keywords, entry 1 is at index 4.
            const size_t index = keyword_count_ + size_t(engine->selected_entry);
            if (index < result.level_count) detection.user_level = result.levels[index];
        }
        detection.sample = fed_ - block_count_;
        detection.levels.assign(result.levels, result.levels + result.level_count);
        report(detection);
    } else if (engine->state == kDetectionRejected && report_unverified_ && engine->search_on &&
               engine->summary_detected && engine->selected_keyword >= 0) {
        // The keyword was found and its speaker rejected: the keyword's level
        // alone, every pair unverified.
        const VoiceWakeupResult& result = detector_.GetResult();
        Detection detection;
        detection.keyword = engine->selected_keyword;
        // Zeroed first so that no user entry's level shows in an unverified report.
        detection.levels.assign(result.level_count, 0);
        if (size_t(detection.keyword) < result.level_count) {
            detection.level = result.levels[detection.keyword];
            detection.levels[size_t(detection.keyword)] = result.levels[detection.keyword];
        }
        detection.sample = fed_ - block_count_;
        report(detection);
    } else if (engine->state == kDetectionRejected) {
        ++rejections_;
    } else {
        return false;
    }
    // A detector that cannot be re-armed would stay decided; it is not fed
    // again rather than report the same decision at every step.
    if (detector_.Rearm() != kDetectorOk) rearm_failed_ = true;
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
