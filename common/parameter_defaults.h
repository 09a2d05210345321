/* The tuning parameters the system reads, each with its stored name, the type
 * of its lookup and its default. The process-wide store is empty, so these
 * defaults are the system's effective tuning. Readers look a parameter up each
 * time they need it (per detector configuration, per training run):
 *
 *     const ParameterStore& store = GetParameterStore();
 *     int32_t guard = GetIntParam(store, param::num_guard_frames_for_keyword_end_detection);
 *
 * The identifiers are the stored names, so a name in a log or a tuning file
 * finds its reader by a plain search. */
#ifndef KXVEDRA_COMMON_PARAMETER_DEFAULTS_H
#define KXVEDRA_COMMON_PARAMETER_DEFAULTS_H

#include <cstdint>

#include "common/parameter_store.h"

namespace kx {

struct ByteParameter {
    const char* name;
    uint8_t defaultValue;
};
struct IntParameter {
    const char* name;
    int32_t defaultValue;
};
struct UIntParameter {
    const char* name;
    uint32_t defaultValue;
};
struct FloatParameter {
    const char* name;
    float defaultValue;
};
struct FloatArrayParameter {
    const char* name;
    const float* defaultData;
    int32_t defaultCount;
};

// The end-point detector's built-in band-pass FIR: 20 taps, symmetric
// (linear phase), h[19 - l] = h[l].
inline constexpr int32_t kEndPointFirTapCount = 20;
extern const float kEndPointFirTaps[kEndPointFirTapCount];

namespace param {

// Keyword detection and keyword end.
inline constexpr ByteParameter VoiceWakeupMultiKWParamSensitivity{"VoiceWakeupMultiKWParamSensitivity", 69};
inline constexpr UIntParameter bEnableKeywordEndDetection{"bEnableKeywordEndDetection", 1};
inline constexpr IntParameter num_guard_frames_for_keyword_end_detection{"num_guard_frames_for_keyword_end_detection",
                                                                         20};

// End-point detection.
inline constexpr FloatParameter end_point_detection_pre_emphasis{"end_point_detection_pre_emphasis", 0.97f};
inline constexpr FloatParameter end_point_detection_param_for_batch_minSnrOnset{
    "end_point_detection_param_for_batch_minSnrOnset", 6.0f};
inline constexpr FloatParameter end_point_detection_param_for_batch_minSnrLeave{
    "end_point_detection_param_for_batch_minSnrLeave", 3.0f};
inline constexpr FloatParameter end_point_detection_param_for_batch_snrFloor{
    "end_point_detection_param_for_batch_snrFloor", -30.0f};
inline constexpr FloatParameter end_point_detection_param_for_batch_snrThresholds{
    "end_point_detection_param_for_batch_snrThresholds", 12.0f};
inline constexpr FloatParameter end_point_detection_param_for_batch_forgettingFactorNoise{
    "end_point_detection_param_for_batch_forgettingFactorNoise", 0.03f};
inline constexpr IntParameter end_point_detection_param_for_batch_numFrameTransientFrame{
    "end_point_detection_param_for_batch_numFrameTransientFrame", 10};
inline constexpr FloatParameter end_point_detection_param_for_batch_minEnergyFrameRatio{
    "end_point_detection_param_for_batch_minEnergyFrameRatio", 0.05f};
inline constexpr FloatParameter end_point_detection_param_for_batch_minNoiseEnergy{
    "end_point_detection_param_for_batch_minNoiseEnergy", 10.0f};
inline constexpr IntParameter end_point_detection_param_for_batch_numMinFramesInPhrase{
    "end_point_detection_param_for_batch_numMinFramesInPhrase", 15};
inline constexpr IntParameter end_point_detection_param_for_batch_numMaxFrameInSpeechGap{
    "end_point_detection_param_for_batch_numMaxFrameInSpeechGap", 50};
inline constexpr IntParameter end_point_detection_param_for_batch_numFramesInHead{
    "end_point_detection_param_for_batch_numFramesInHead", 0};
inline constexpr IntParameter end_point_detection_param_for_batch_numFramesInTail{
    "end_point_detection_param_for_batch_numFramesInTail", 0};
inline constexpr IntParameter end_point_detection_param_for_batch_numMaxFrames{
    "end_point_detection_param_for_batch_numMaxFrames", 10000};
inline constexpr IntParameter end_point_detection_fir_num_fir_filter_tab{"end_point_detection_fir_num_fir_filter_tab",
                                                                         kEndPointFirTapCount};
inline constexpr FloatArrayParameter end_point_detection_fir{"end_point_detection_fir", kEndPointFirTaps,
                                                             kEndPointFirTapCount};

// Noise augmentation. The user's mixture is adapted to the clean cut
// recordings as much as to their eight noisy copies: trained on the noisy
// copies alone it fits the noise as well as the voice, and on the fsdd
// calibration split other speakers' clean keywords came closer to the user's
// own (the equal error rate over detected "seven" takes 10.4 against 6.4 %
// with eight clean copies, 14.3 against 10.1 % with another build seed).
inline constexpr IntParameter num_clean_repeat_pdk{"num_clean_repeat_pdk", 8};

// Recording consistency check.
inline constexpr IntParameter consistency_percentile_recording_check_begin{
    "consistency_percentile_recording_check_begin", 0};
inline constexpr IntParameter consistency_percentile_recording_check_end{"consistency_percentile_recording_check_end",
                                                                         90};
inline constexpr FloatParameter consistency_threshold_recording_check{"consistency_threshold_recording_check", 0.18f};
inline constexpr IntParameter consistency_num_seed_recording{"consistency_num_seed_recording", 2};

// User model training.
inline constexpr FloatParameter sml_tau_for_pdk{"sml_tau_for_pdk", 0.0f};
inline constexpr IntParameter sml_first_user_score_point{"sml_first_user_score_point", 60};
inline constexpr IntParameter sml_second_user_score_point{"sml_second_user_score_point", 99};
inline constexpr FloatParameter sml_user_score_coef_of_sigma{"sml_user_score_coef_of_sigma", 2.0f};
// Where each user's table starts: sml_user_score_centre_weight of the way
// from the keyword's mean user score to the user's own impostor centre
// (estimated at enrollment) lowered by sml_user_score_centre_coef_of_sigma
// deviations; 0 starts every user's table at the keyword's mean.
inline constexpr FloatParameter sml_user_score_centre_weight{"sml_user_score_centre_weight", 0.5f};
inline constexpr FloatParameter sml_user_score_centre_coef_of_sigma{"sml_user_score_centre_coef_of_sigma", 0.8f};

}  // namespace param

// Lookups through a parameter's description: its name and its default.
inline uint8_t GetByteParam(const ParameterStore& store, const ByteParameter& p) {
    return GetByteParam(store, p.name, p.defaultValue);
}
inline int32_t GetIntParam(const ParameterStore& store, const IntParameter& p) {
    return GetIntParam(store, p.name, p.defaultValue);
}
inline uint32_t GetUIntParam(const ParameterStore& store, const UIntParameter& p) {
    return GetUIntParam(store, p.name, p.defaultValue);
}
inline float GetFloatParam(const ParameterStore& store, const FloatParameter& p) {
    return GetFloatParam(store, p.name, p.defaultValue);
}
inline ParameterArray<float> GetFloatArrayParam(const ParameterStore& store, const FloatArrayParameter& p) {
    return GetFloatArrayParam(store, p.name, p.defaultData, p.defaultCount);
}

}  // namespace kx

#endif
