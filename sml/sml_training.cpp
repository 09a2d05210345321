// The library functions of enrollment: where the keyword ends in a
// recording, how clearly a recording holds it, and the user model trained
// from several recordings. The algorithms live in training/; these
// functions check the caller's records, copy the audio and map the results.
// Each comes with and without the keyword level to search at.
#include <optional>

#include "sml/sml.h"
#include "sml/sml_arguments.h"
#include "training/end_point_detector.h"
#include "training/recording_verification.h"
#include "training/user_model_training.h"

namespace {

bool RecordingUsable(const SmlRecording* recording) {
    return recording != nullptr && recording->samples != nullptr && recording->count != 0;
}

bool LevelUsable(uint32_t level) { return level <= SML_HIGHEST_KEYWORD_LEVEL; }

SmlStatus EndPosition(const SmlModelBlob* model, const char* keyword, const SmlRecording* recording,
                      std::optional<uint8_t> level, int32_t* end_position) {
    if (!sml_blob_usable(model) || keyword == nullptr || !RecordingUsable(recording) || end_position == nullptr)
        return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        const kx::SampleBuffer samples(recording->samples, recording->count);
        return kx::FindKeywordEndPosition(*model, keyword, samples, end_position, level);
    });
}

SmlStatus Verify(const SmlModelBlob* model, const char* keyword, const EndPointParams* params,
                 const SmlRecording* recording, uint8_t level, int16_t* confidence) {
    if (!sml_blob_usable(model) || keyword == nullptr || !RecordingUsable(recording) || confidence == nullptr)
        return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        const EndPointParams settings = params != nullptr ? *params : kx::LoadEndPointParams();
        const kx::SampleBuffer samples(recording->samples, recording->count);
        return kx::VerifyRecording(*model, keyword, settings, samples, confidence, level);
    });
}

SmlStatus CreateUserModel(const SmlModelBlob* model, const char* keyword, const char* user,
                          const EndPointParams* params, uint8_t keyword_level, uint32_t recording_count,
                          const SmlRecording* const* recordings, SmlModelBlob* out, int16_t* confidence) {
    // The output must have a buffer to write into: a null one is refused
    // here rather than found at the end of the training.
    if (!sml_blob_usable(model) || keyword == nullptr || user == nullptr || recording_count == 0 ||
        recordings == nullptr || out == nullptr || out->data == nullptr || confidence == nullptr)
        return SML_STATUS_BAD_ARGUMENT;
    for (uint32_t r = 0; r < recording_count; ++r)
        if (recordings[r] == nullptr) return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        kx::BlockVector<kx::SampleBuffer> full;
        for (uint32_t r = 0; r < recording_count; ++r)
            full.PushBack(
                kx::SampleBuffer(recordings[r]->samples, recordings[r]->samples != nullptr ? recordings[r]->count : 0));
        SoundModel parsed;
        SmlStatus status = sml_parse_blob(parsed, model);
        if (status != SML_STATUS_SUCCESS) return status;
        const EndPointParams settings = params != nullptr ? *params : kx::LoadEndPointParams();

        SoundModel trained;
        int16_t level = 0;
        status = kx::CreateUserModel(parsed, keyword, user, settings, full, &trained, &level, keyword_level);
        if (status != SML_STATUS_SUCCESS) return status;
        // Written only now, when every step has succeeded.
        status = sml_deliver_model(trained, out);
        if (status != SML_STATUS_SUCCESS) return status;
        *confidence = level;
        return SML_STATUS_SUCCESS;
    });
}

}  // namespace

extern "C" SmlStatus sml_get_keyword_end_position(const SmlModelBlob* model, const char* keyword,
                                                  const SmlRecording* recording, int32_t* end_position) {
    return EndPosition(model, keyword, recording, std::nullopt, end_position);
}

extern "C" SmlStatus sml_get_keyword_end_position_at_level(const SmlModelBlob* model, const char* keyword,
                                                           const SmlRecording* recording, uint32_t keyword_level,
                                                           int32_t* end_position) {
    if (!LevelUsable(keyword_level)) return SML_STATUS_BAD_ARGUMENT;
    return EndPosition(model, keyword, recording, uint8_t(keyword_level), end_position);
}

extern "C" SmlStatus sml_verify_user_recording(const SmlModelBlob* model, const char* keyword,
                                               const EndPointParams* params, const SmlRecording* recording,
                                               int16_t* confidence) {
    return Verify(model, keyword, params, recording, kx::kScanKeywordSensitivity, confidence);
}

extern "C" SmlStatus sml_verify_user_recording_at_level(const SmlModelBlob* model, const char* keyword,
                                                        const EndPointParams* params, const SmlRecording* recording,
                                                        uint32_t keyword_level, int16_t* confidence) {
    if (!LevelUsable(keyword_level)) return SML_STATUS_BAD_ARGUMENT;
    return Verify(model, keyword, params, recording, uint8_t(keyword_level), confidence);
}

extern "C" SmlStatus sml_create_user_model(const SmlModelBlob* model, const char* keyword, const char* user,
                                           const EndPointParams* params, uint32_t recording_count,
                                           const SmlRecording* const* recordings, SmlModelBlob* out,
                                           int16_t* confidence) {
    return CreateUserModel(model, keyword, user, params, kx::kScanKeywordSensitivity, recording_count, recordings, out,
                           confidence);
}

extern "C" SmlStatus sml_create_user_model_at_level(const SmlModelBlob* model, const char* keyword, const char* user,
                                                    const EndPointParams* params, uint32_t keyword_level,
                                                    uint32_t recording_count, const SmlRecording* const* recordings,
                                                    SmlModelBlob* out, int16_t* confidence) {
    if (!LevelUsable(keyword_level)) return SML_STATUS_BAD_ARGUMENT;
    return CreateUserModel(model, keyword, user, params, uint8_t(keyword_level), recording_count, recordings, out,
                           confidence);
}
