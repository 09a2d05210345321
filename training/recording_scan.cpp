#include "training/recording_scan.h"

#include <algorithm>
#include <vector>

namespace kx {
namespace {

constexpr float kNoScore = -1.0e10f;
constexpr int32_t kFrameSamples = 160;

// The best values one scan collects from the detector's results.
struct ScanBest {
    uint8_t keywordLevel = 0;
    uint8_t userLevel = 0;
    float keywordScore = kNoScore;
    float userScore = kNoScore;
};

// Folds one refreshed result into the best values. `entry` is the level
// index of the tracked user entry, or -1 when no user is tracked.
void FoldResult(const VoiceWakeupDetector& detector, const VoiceWakeupResult& result, int32_t keyword, int32_t entry,
                ScanBest* best) {
    if (result.levels == nullptr) return;
    if (keyword < result.level_count) best->keywordLevel = std::max(best->keywordLevel, result.levels[keyword]);
    best->keywordScore = std::max(best->keywordScore, detector.GetKeywordScore());
    if (entry >= 0) {
        if (entry < result.level_count) best->userLevel = std::max(best->userLevel, result.levels[entry]);
        best->userScore = std::max(best->userScore, detector.GetUserScore());
    }
}

// The keyword end implied by an end offset reported at frame i: 0 means
// unknown (no change), -1 that the end detector gave up (the end is i), any
// other value counts frames back from i; an offset reaching past frame 0 is
// taken as i itself.
void UpdateEndFrame(int32_t offset, int32_t i, int32_t* endFrame) {
    if (offset == 0) return;
    if (offset == -1) {
        *endFrame = i;
        return;
    }
    const uint32_t back = uint32_t(offset);
    *endFrame = back > uint32_t(i) ? i : i - int32_t(back);
}

}  // namespace

SmlStatus ScanRecording(int32_t mode, SoundModel& model, const SampleBuffer& recording, const char* keyword,
                        const char* user, int16_t* level, float* score, int32_t* endFrame, uint8_t keywordSensitivity) {
    if (level == nullptr || keyword == nullptr || score == nullptr) return SML_STATUS_BAD_ARGUMENT;
    const int32_t k = model.KeywordIndex(keyword);
    if (k < 0) return SML_STATUS_KEYWORD_NOT_FOUND;

    int32_t pair = -1;
    uint8_t flags = kScanFlagsKeyword;
    if (mode == kScanKeywordAndUser) {
        const int32_t u = model.UserIndex(user);
        if (u < 0) return SML_STATUS_USER_NOT_FOUND;
        pair = model.PairOrdinal(k, u);
        if (pair < 0) return kScanPairNotTrained;
        flags = kScanFlagsKeywordAndUser;
    } else if (mode != kScanKeyword) {
        return SML_STATUS_BAD_ARGUMENT;
    }

    // The engine reads the model as it is now, edits included. The bytes
    // must outlive the detector, which refers into them.
    std::vector<uint8_t> bytes(model.WrittenSize());
    if (model.Write(bytes.data(), uint32_t(bytes.size())) != SML_STATUS_SUCCESS) return SML_STATUS_FAILURE;

    VoiceWakeupDetector detector;
    VoiceWakeupInitParams params;
    params.gain = 256;
    params.model = bytes.data();
    params.model_size = uint32_t(bytes.size());
    params.flags = flags;
    const KeywordSensitivityOverride searched{keyword, keywordSensitivity};
    params.override_count = 1;
    params.overrides = &searched;
    params.user_sensitivity = kScanUserSensitivity;
    params.end_detection_mask = 1;
    if (detector.Initialize(params) != kDetectorOk) return SML_STATUS_FAILURE;
    if (mode == kScanKeywordAndUser) detector.SetStepsPerFrame(1);

    const int32_t entry = pair >= 0 ? int32_t(model.KeywordCount()) + pair : -1;
    const int32_t frames = int32_t(recording.Count() / kFrameSamples);
    ScanBest best;
    int32_t end = frames;
    for (int32_t i = 0; i < frames; ++i) {
        if (detector.Process(recording.Samples() + size_t(i) * kFrameSamples, kFrameSamples) != 0) continue;
        const VoiceWakeupResult& result = detector.GetResult();
        FoldResult(detector, result, k, entry, &best);
        UpdateEndFrame(result.keyword_end_offset, i, &end);
    }
    // Drain the frames still held in the normaliser's delay; the keyword end
    // is not followed any more.
    while (detector.Process(nullptr, 0) == 0) FoldResult(detector, detector.GetResult(), k, entry, &best);

    if (entry >= 0) {
        const VoiceWakeupResult& result = detector.Finish();
        if (result.levels != nullptr && entry < result.level_count)
            best.userLevel = std::max(best.userLevel, result.levels[entry]);
        best.userScore = std::max(best.userScore, detector.GetUserScore());
    }

    *level = int16_t(mode == kScanKeyword ? best.keywordLevel : best.userLevel);
    *score = mode == kScanKeyword ? best.keywordScore : best.userScore;
    if (endFrame != nullptr) *endFrame = end;
    return SML_STATUS_SUCCESS;
}

}  // namespace kx
