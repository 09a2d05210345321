// The detector run over a stream the way the platform runs an armed
// hardware detector: the library's engine through VoiceWakeupDetector, fed
// 160 samples at a time; when it decides (a keyword detected, or speech
// rejected) it is re-armed and goes on searching, so a long stream reports
// every keyword in it. At the end of the input the normaliser's delay is
// drained as the library drains it.
#ifndef KXVEDRA_TOOLS_KXVEDRA_KEYWORD_SCANNER_H
#define KXVEDRA_TOOLS_KXVEDRA_KEYWORD_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/voice_wakeup_detector.h"

namespace kxvedra {

struct ScanSettings {
    uint8_t keyword_sensitivity = kDefaultKeywordSensitivity;  // every keyword of the model
    std::vector<uint8_t> keyword_levels;  // per keyword, in model order; when given, instead of the above
    bool verify_user = false;             // user verification on: a detection needs an accepted user entry
    uint8_t user_sensitivity = kDefaultKeywordSensitivity;
    // With user verification: a keyword whose speaker the check rejects is
    // reported too, unverified (user_entry -1, the pairs' levels 0), as a
    // hardware detector that fires on the keyword reports it.
    bool report_unverified = false;
};

struct Detection {
    int keyword = 0;  // keyword index in the scanned model
    // The keyword's peak level, 0-99: the highest its score reached from
    // when the detector found it to its decision, whatever level armed it.
    int level = 0;
    int user_entry = -1;  // the accepted user entry, -1 without user verification
    int user_level = 0;
    uint64_t sample = 0;  // samples from the stream's start to the end of the deciding block
    // Where the keyword lies in the stream, in samples from its start: the
    // span of the path that gave the peak score.
    uint64_t start_sample = 0, end_sample = 0;
    std::vector<uint8_t> levels;  // the detector's level bytes: keywords, then trained pairs
};

// The engine after one completed step: for the per-frame trace.
struct StepRecord {
    uint64_t sample = 0;                  // samples fed to the end of the step's block
    int state = 0;                        // the engine's detection state
    std::vector<int16_t> keyword_scores;  // per keyword, Q11 per frame (-32768: none)
    std::vector<int16_t> user_scores;     // per user entry, Q6 (-32768: none)
    std::vector<uint8_t> levels;          // keywords, then user entries
};

class KeywordScanner {
public:
    // Called after every completed engine step, before a decision re-arms it.
    void SetStepObserver(std::function<void(const StepRecord&)> observer) { observer_ = std::move(observer); }

    // `model` must outlive the scanner (the engine refers into it).
    // False with *error when the detector does not take the model.
    bool Start(const std::vector<uint8_t>* model, const std::vector<std::string>& keywords,
               const ScanSettings& settings, std::string* error);

    // Feeds samples of the stream in any portions; calls `report` for each
    // detection as it happens.
    void Feed(const int16_t* samples, size_t count, const std::function<void(const Detection&)>& report);
    // The end of the stream: drains and closes the last keyword.
    void End(const std::function<void(const Detection&)>& report);

    uint64_t samples_fed() const { return fed_; }
    size_t rejections() const { return rejections_; }
    // The engine refused a re-initialisation; the rest of the stream was not scanned.
    bool rearm_failed() const { return rearm_failed_; }

private:
    void Step(const int16_t* block, const std::function<void(const Detection&)>& report);
    // Looks at the engine's state after a refreshed result; true when it
    // decided (and the detector was re-armed).
    bool Decide(const std::function<void(const Detection&)>& report);
    // Follows the selected keyword's score from its selection to the decision.
    void FollowKeyword(const VoiceWakeupEngine& engine);
    // Fills in the keyword's span and peak level.
    void PlaceKeyword(const VoiceWakeupEngine& engine, Detection* detection) const;
    void Rearm();

    VoiceWakeupDetector detector_;
    size_t keyword_count_ = 0;
    int16_t block_[kEngineBlockSamples] = {};
    size_t block_count_ = 0;
    uint64_t fed_ = 0;
    size_t rejections_ = 0;
    bool rearm_failed_ = false;
    bool report_unverified_ = false;
    std::function<void(const StepRecord&)> observer_;
    // Since the last (re-)arming: where in the stream the engine started
    // afresh, and the selected keyword's best score so far with the searched
    // frame and path length that gave it.
    uint64_t armed_at_ = 0;
    bool following_ = false;
    int16_t peak_score_ = 0;
    int64_t peak_frame_ = 0;
    int16_t peak_duration_ = 0;
};

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_KEYWORD_SCANNER_H
