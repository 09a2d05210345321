// VoiceWakeupEngine: ties the front end, the normaliser, the keyword search,
// the user verifier and the two edge detectors together. It assembles
// 160-sample blocks from what each call brings, makes up to the model's
// number of search steps per block, moves its detection state and publishes
// a confidence level per keyword and per user entry. A call handles at most
// one block: of a call that reaches past the end of the block being filled,
// only the samples that complete it are used and the rest are dropped, as the
// engine is meant to.
//
// Every table lives in one working buffer whose size VoiceWakeupGetBufferSize
// gives; after VoiceWakeupInit nothing is allocated.
#ifndef KXVEDRA_ENGINE_VOICE_WAKEUP_ENGINE_H
#define KXVEDRA_ENGINE_VOICE_WAKEUP_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "engine/confidence_level.h"
#include "engine/engine_layout.h"
#include "engine/engine_model.h"
#include "engine/frontend/feature_extractor.h"
#include "engine/normaliser/feature_normaliser.h"
#include "engine/search/keyword_end_detector.h"
#include "engine/search/keyword_search.h"
#include "engine/speech_edge_detector.h"
#include "engine/verifier/user_verifier.h"
#include "model/sound_model_handle.h"

inline constexpr int kEngineBlockSamples = 160;

// The engine's configuration record, read at init and re-init.
struct VoiceWakeupConfig {
    uint8_t flags;      // bit 0 keyword search, bit 1 user verification; bits 2, 3 carried
    int16_t gain;       // Q8, 256 = unity
    int32_t edge_high;  // speech-edge thresholds, taken as sat16(value >> 15)
    int32_t edge_low;
    uint16_t sensitivity_count;  // K + P
    uint8_t* sensitivities;      // K keyword bytes, then P user-entry bytes
    uint32_t model_size;
    const uint8_t* model;
    uint32_t end_detection_mask;  // bit k: keyword k uses keyword-end detection
};

enum DetectionState : int16_t {
    kDetectionIdle = 0,  // before the first re-initialisation
    kDetectionSearching = 1,
    kDetectionDetected = 2,  // keyword accepted, with a user when verification applies
    kDetectionRejected = 4,
    kDetectionWaitingForEnd = 5,
};

struct VoiceWakeupEngine {
    uint8_t flags;
    uint8_t search_on;
    uint8_t verify_on;
    uint8_t alternate_frames;
    int16_t gain;
    int16_t edge_high;
    int16_t edge_low;

    SoundModelHandle handle;  // decoded from the configuration's model bytes
    EngineModel model;
    uint32_t keyword_count;  // K
    uint32_t entry_count;    // P

    FeatureExtractor front_end;
    FeatureNormalizer normaliser;
    KeywordSearch search;
    UserVerifier verifier;
    KeywordEndDetector end_detector;
    SpeechEdgeDetector edge_detector;

    int16_t selected_keyword;  // -1 while none
    int16_t selected_entry;    // -1 while none
    uint8_t summary_detected;
    KeywordHypothesis* live;      // K, rewritten every step
    KeywordHypothesis* snapshot;  // K, frozen once a keyword is selected
    UserHypothesis* users;        // P
    uint8_t any_accepted;
    KeywordEndOutputs end;
    uint8_t end_found_in_call;  // the end was found by an earlier step of this call

    int16_t block[kEngineBlockSamples];
    int16_t block_count;
    int16_t state;         // DetectionState
    uint16_t level_count;  // K + P
    uint8_t* levels;
    int32_t result_end_offset;
    int16_t steps_per_block;
    uint16_t search_kind;  // normalisation kinds, 0 mean/variance, 1 min/max
    uint16_t user_kind;
};

// Decodes the configuration's model and sizes the working buffer.
// kEngineOk; kEngineBadModel when the model does not decode or is not
// version 5; or the status of the block whose sizing failed.
int VoiceWakeupGetBufferSize(const VoiceWakeupConfig* config, size_t* size);

// kEngineOk; kEngineFailed (1) for flags 0, a buffer that is not the size
// VoiceWakeupGetBufferSize gives, too few sensitivities, or a model part that
// cannot be set up; kEngineBadModel (6) for a model that does not decode or
// is not version 5.
int VoiceWakeupInit(VoiceWakeupEngine* engine, const VoiceWakeupConfig* config, void* buffer, size_t size);

// Back to searching with the configuration's gain, thresholds and
// sensitivities. kEngineFailed when neither part was on at init.
int VoiceWakeupReinit(VoiceWakeupEngine* engine, const VoiceWakeupConfig* config);

// Feeds samples (or drains with none and count 0). Samples past the end of
// the block being filled are dropped, not kept for the next call. 0 when a
// transition and levels were computed; see the wrapper for the other statuses.
int VoiceWakeupProcess(VoiceWakeupEngine* engine, const int16_t* samples, int32_t count);

// Closes a keyword that was found but whose end never came: scores its
// user entries over its duration ending now, applies the transition and
// recomputes the levels. Returns 1 when it acted.
int VoiceWakeupFinish(VoiceWakeupEngine* engine);

// Overrides the model's steps per block (at least 1).
void VoiceWakeupSetStepsPerBlock(VoiceWakeupEngine* engine, int16_t steps);

#endif
