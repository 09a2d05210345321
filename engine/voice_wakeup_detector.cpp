/*
 * Owns one engine instance with its configuration, result record and working buffer, and takes it
 * from raw model bytes to published levels. Initialize drops what an earlier call built, reads the
 * bytes once for the phrases and once for the engine, then sizes, initialises and re-initialises
 * the engine. ready_ turns true only after the last of these steps; the other public calls test it
 * first and otherwise do nothing or give a failure code or neutral value. CopyResult moves the
 * engine's output into the record that callers read.
 */
#include "engine/voice_wakeup_detector.h"

#include <cstdio>
#include <new>

#include "model/sound_model.h"

namespace {

const VoiceWakeupResult kEmptyResult{0, nullptr, 0};

}  // namespace

VoiceWakeupDetector::VoiceWakeupDetector() = default;

VoiceWakeupDetector::~VoiceWakeupDetector() { Release(); }

void VoiceWakeupDetector::Release() {
    // The engine's arrays lie inside buffer_, so the two have to go together; with ready_ false
    // the public calls no longer reach them.
    ready_ = false;
    engine_.reset();
    config_.reset();
    result_.reset();
    buffer_.reset();
    buffer_size_ = 0;
}

int VoiceWakeupDetector::Initialize(const VoiceWakeupInitParams& params) {
    Release();

    /* A temporary sound model object, for the phrase look-up only. A model
     * of another version is refused below, when the configuration cannot be
     * built for it. */
    SoundModel phrases;
    const SmlStatus parsed = phrases.Parse(params.model, params.model_size);
    if (parsed != SML_STATUS_SUCCESS && parsed != SML_STATUS_UNSUPPORTED_VERSION) return static_cast<int>(parsed);

    decoded_ = SoundModelHandle{};
    decoded_.format_version = kSoundModelCurrentVersion;
    const ModelStatus decoded = params.model == nullptr ? ModelStatus::MissingArgument
                                                        : SoundModelDecode(&decoded_, params.model, params.model_size);
    if (decoded != ModelStatus::Ok) {
        std::fprintf(stderr, "model decoding error: %d\n", static_cast<int>(decoded));
        return kDetectorDecodeFailed;
    }

    /* The configuration and the result record exist only for version 5. */
    if (decoded_.format_version == kSoundModelCurrentVersion) {
        EngineModel model;
        EngineModelFromView(&model, decoded_.view.v5);
        // With 2 keywords and 3 user entries count is 5: slots 0-1 belong to the keywords, 2-4 to
        // the entries. Sensitivities and levels share this order.
        const size_t count = size_t{model.keyword_count} + model.pair_total;
        // nothrow turns lack of memory into a null pointer, tested below. A model of another
        // version skips this block and leaves by the same exit.
        engine_.reset(new (std::nothrow) VoiceWakeupEngine{});
        config_.reset(new (std::nothrow) ConfigRecord{});
        result_.reset(new (std::nothrow) ResultRecord{});
        if (config_ && result_) {
            config_->sensitivities.assign(count, 0);
            result_->levels.assign(count, 0);
            for (uint32_t k = 0; k < model.keyword_count; ++k) config_->sensitivities[k] = kDefaultKeywordSensitivity;
            for (size_t j = model.keyword_count; j < count; ++j) config_->sensitivities[j] = params.user_sensitivity;
            // The configuration keeps a pointer into the vector, so the overrides written further
            // down reach the engine, but the vector must not be resized from here on.
            config_->config = VoiceWakeupConfig{
                params.flags,
                params.gain,
                kEdgeHighThreshold,
                kEdgeLowThreshold,
                static_cast<uint16_t>(count),
                config_->sensitivities.data(),
                params.model_size,
                params.model,
                params.end_detection_mask,
            };
            result_->result = VoiceWakeupResult{static_cast<uint16_t>(count), result_->levels.data(), 0};
        }
    }
    if (!engine_ || !config_ || !result_) {
        std::fprintf(stderr, "dynamic memory allocation failed: %d\n", 0);
        return kDetectorNotCreated;
    }

    // An unknown phrase is reported and skipped without failing the call, and a null list is
    // ignored whatever the count says.
    for (uint32_t i = 0; i < params.override_count && params.overrides != nullptr; ++i) {
        const KeywordSensitivityOverride& o = params.overrides[i];
        const int32_t k = phrases.KeywordIndex(o.phrase);
        if (k < 0) {
            std::fprintf(stderr, "Invalid keyword spell %s\n", o.phrase != nullptr ? o.phrase : "(null)");
            continue;
        }
        config_->sensitivities[size_t(k)] = o.sensitivity >= 100 ? uint8_t{99} : o.sensitivity;
    }

    size_t size = 0;
    if (VoiceWakeupGetBufferSize(&config_->config, &size) != kEngineOk) {
        std::fprintf(stderr, "Cannot calculate VoiceWakeup buffer size\n");
        Release();
        return kDetectorNotCreated;
    }
    // Whole words give the 8-byte alignment VoiceWakeupInit demands: 20 bytes take 27 / 8 + 1 = 4
    // words. The engine is still told 20, since it compares the size exactly.
    buffer_.reset(new (std::nothrow) uint64_t[(size + 7) / 8 + 1]);
    buffer_size_ = size;
    if (!buffer_ || VoiceWakeupInit(engine_.get(), &config_->config, buffer_.get(), size) != kEngineOk) {
        std::fprintf(stderr, "Cannot initialize VoiceWakeup\n");
        Release();
        return kDetectorInitFailed;
    }
    if (VoiceWakeupReinit(engine_.get(), &config_->config) != kEngineOk) {
        std::fprintf(stderr, "Cannot reinitialize VoiceWakeup\n");
        Release();
        return kDetectorReinitFailed;
    }
    ready_ = true;
    return kDetectorOk;
}

void VoiceWakeupDetector::CopyResult() {
    const VoiceWakeupEngine* e = engine_.get();
    result_->result.level_count = e->level_count;
    for (uint32_t i = 0; i < e->level_count && i < result_->levels.size(); ++i) result_->levels[i] = e->levels[i];
    result_->result.keyword_end_offset = e->result_end_offset;
}

int VoiceWakeupDetector::Process(const int16_t* samples, int32_t count) {
    if (!ready_) return 1;
    if (VoiceWakeupProcess(engine_.get(), samples, count) != kEngineOk) return 1;
    CopyResult();
    return 0;
}

const VoiceWakeupResult& VoiceWakeupDetector::Finish() {
    if (!ready_) return kEmptyResult;
    // A zero return means there was nothing to close, and the record of the last completed step is
    // handed back as it is.
    if (VoiceWakeupFinish(engine_.get())) CopyResult();
    return result_->result;
}

float VoiceWakeupDetector::GetKeywordScore() const {
    if (!ready_) return -1.0f;
    const VoiceWakeupEngine* e = engine_.get();
    // Takes the lowest index, not the best score; 16384 gives 0.5. live follows the latest step,
    // whereas the published levels come from the snapshot frozen at selection.
    for (uint32_t k = 0; k < e->keyword_count; ++k)
        if (e->live[k].detected) return static_cast<float>(e->live[k].score / 32768.0);
    return -1.0f;
}

float VoiceWakeupDetector::GetUserScore() const {
    if (!ready_) return -512.0f;
    const VoiceWakeupEngine* e = engine_.get();
    // The fallback equals the score of a reset entry: -32768 / 64 = -512.
    for (uint32_t j = 0; j < e->entry_count; ++j)
        if (e->users[j].accepted) return static_cast<float>(e->users[j].score / 64.0);
    return -512.0f;
}

void VoiceWakeupDetector::SetStepsPerFrame(int16_t count) {
    if (ready_) VoiceWakeupSetStepsPerBlock(engine_.get(), count);
}

const VoiceWakeupResult& VoiceWakeupDetector::GetResult() const { return ready_ ? result_->result : kEmptyResult; }

int VoiceWakeupDetector::Rearm() {
    if (!ready_ || VoiceWakeupReinit(engine_.get(), &config_->config) != kEngineOk) return kDetectorReinitFailed;
    // Re-initialising the engine does not touch this record. The levels are zeroed in place
    // because result.levels points at their storage.
    for (uint8_t& level : result_->levels) level = 0;
    result_->result.keyword_end_offset = 0;
    return kDetectorOk;
}
