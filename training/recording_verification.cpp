/*
 * Scores a recording against a keyword and finds where that keyword ends. Verification cuts the
 * recording into speech segments and keeps the best level among them, while the end search scans
 * the recording whole. Both parse a model of their own from the blob on each call and leave their
 * output untouched unless they succeed.
 */
#include "training/recording_verification.h"

#include <algorithm>

#include "common/parameter_defaults.h"
#include "model/sound_model.h"
#include "training/speech_segments.h"

namespace kx {

SmlStatus VerifyRecording(const SmlModelBlob& model, const char* keyword, const EndPointParams& params,
                          const SampleBuffer& recording, int16_t* level, uint8_t keywordLevel,
                          const ParameterStore& store) {
    // Segmentation comes first: a silent recording never parses the model.
    const BlockVector<SpeechSegment> segments =
        ExtractSpeechSegments(recording, params, kSpeechSegmentPaddingFrames, store);
    if (segments.Empty()) return SML_STATUS_NO_SPEECH;

    SoundModel soundModel;
    const SmlStatus parsed = soundModel.Parse(model.data, model.size);
    if (parsed != SML_STATUS_SUCCESS) return parsed;

    int16_t best = 0;
    int scanned = 0;
    for (const SpeechSegment& segment : segments) {
        // The negated test also drops a segment whose SNR is NaN; one exactly at the threshold is
        // dropped too.
        if (!(segment.averageSnr > params.snrThresholds)) continue;
        int16_t segmentLevel = 0;
        float score = 0.0f;
        int32_t endFrame = 0;
        const SmlStatus status = ScanRecording(kScanKeyword, soundModel, segment.samples, keyword, nullptr,
                                               &segmentLevel, &score, &endFrame, keywordLevel);
        // One failed scan ends the verification, even when an earlier segment already gave a
        // level.
        if (status != SML_STATUS_SUCCESS) return status;
        best = std::max(best, segmentLevel);
        ++scanned;
    }
    // The count tells "no segment passed the SNR test" apart from "segments were scanned and
    // reached level 0", which is a success.
    if (scanned == 0) return SML_STATUS_NO_USABLE_SPEECH;
    *level = best;
    return SML_STATUS_SUCCESS;
}

SmlStatus FindKeywordEndPosition(const SmlModelBlob& model, const char* keyword, const SampleBuffer& recording,
                                 int32_t* position, std::optional<uint8_t> keywordLevel, const ParameterStore& store) {
    SoundModel soundModel;
    SmlStatus status = soundModel.Parse(model.data, model.size);
    if (status != SML_STATUS_SUCCESS) return status;
    int16_t level = 0;
    float score = 0.0f;
    int32_t endFrame = 0;
    status = ScanRecording(kScanKeyword, soundModel, recording, keyword, nullptr, &level, &score, &endFrame,
                           keywordLevel.value_or(kScanKeywordSensitivity));
    if (status != SML_STATUS_SUCCESS) return status;
    // A requested level is capped for the comparison, so a request above kHighestKeywordLevel has
    // to reach just that level.
    const uint8_t sensitivity = keywordLevel ? std::min<uint8_t>(*keywordLevel, kHighestKeywordLevel)
                                             : GetByteParam(store, param::VoiceWakeupMultiKWParamSensitivity);
    if (level < int16_t(sensitivity)) return SML_STATUS_KEYWORD_NOT_FOUND;
    *position = endFrame * 160;
    return SML_STATUS_SUCCESS;
}

}  // namespace kx
