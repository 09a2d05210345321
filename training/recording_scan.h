/* ScanRecording: runs the keyword detection engine over one recording with a
 * sound model and reports the best confidence level and score that the
 * engine gave the keyword (mode 0) or the user of the keyword (mode 1), and
 * the frame at which the keyword ended.
 *
 * The model object is serialised afresh for the engine, so edits made since
 * it was parsed are seen; the scan itself leaves the model as it was.
 * Only whole 160-sample frames are fed; trailing samples are never seen. */
#ifndef KXVEDRA_TRAINING_RECORDING_SCAN_H
#define KXVEDRA_TRAINING_RECORDING_SCAN_H

#include <cstdint>

#include "common/sample_buffer.h"
#include "engine/voice_wakeup_detector.h"
#include "model/sound_model.h"
#include "model/sml_status.h"

namespace kx {

inline constexpr int32_t kScanKeyword = 0;         // keyword only
inline constexpr int32_t kScanKeywordAndUser = 1;  // keyword and user

// The engine settings every scan uses.
inline constexpr uint8_t kScanFlagsKeyword = 13;
inline constexpr uint8_t kScanFlagsKeywordAndUser = 15;
inline constexpr uint8_t kScanUserSensitivity = 69;
// The keyword's sensitivity when the caller names none: the engine's own
// default. A caller that knows the level the detector will be armed with
// passes that instead, so the scan finds the keyword (and its end) where
// the detector will.
inline constexpr uint8_t kScanKeywordSensitivity = kDefaultKeywordSensitivity;
// The highest level a keyword search runs at; higher ones are taken as it.
inline constexpr uint8_t kHighestKeywordLevel = 99;

// The scan's status for a user who exists but is not trained for the
// keyword (the library's code 7).
inline constexpr SmlStatus kScanPairNotTrained = SML_STATUS_PAIR_ALREADY_TRAINED;

// Status: 0 done; 1 the detector could not be created or initialised; 2 a
// null level, score or keyword pointer, or an unknown mode; 3 keyword not in
// the model; 4 user not in the model (mode 1); 7 the user is not trained for
// the keyword (mode 1). The outputs are written only on success. The engine
// searches the keyword at `keywordSensitivity` (0 .. 99; more is taken as 99).
SmlStatus ScanRecording(int32_t mode, SoundModel& model, const SampleBuffer& recording, const char* keyword,
                        const char* user, int16_t* level, float* score, int32_t* endFrame,
                        uint8_t keywordSensitivity = kScanKeywordSensitivity);

}  // namespace kx

#endif
