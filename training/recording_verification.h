/* User recording verification: how clearly a recording contains a keyword.
 *
 * The recording is cut into speech segments (padding 30 frames); every
 * segment whose average SNR exceeds snrThresholds is scanned for the keyword
 * and the best level over those segments is the answer. */
#ifndef KXVEDRA_TRAINING_RECORDING_VERIFICATION_H
#define KXVEDRA_TRAINING_RECORDING_VERIFICATION_H

#include <cstdint>
#include <optional>

#include "common/parameter_store.h"
#include "common/sample_buffer.h"
#include "model/sml_model_blob.h"
#include "model/sml_status.h"
#include "training/end_point_params.h"
#include "training/recording_scan.h"

namespace kx {

// 0 with *level set; 14 no speech segment; 15 no segment above the SNR
// threshold; a model parse failure (only once speech was found) or a scan
// failure (1, 3) passed through. *level is written only on success. The
// segments are searched at `keywordLevel`.
SmlStatus VerifyRecording(const SmlModelBlob& model, const char* keyword, const EndPointParams& params,
                          const SampleBuffer& recording, int16_t* level, uint8_t keywordLevel = kScanKeywordSensitivity,
                          const ParameterStore& store = GetParameterStore());

// 0 with *position (end frame x 160); 3 when the keyword's best level is
// below the required level; parse and scan failures passed through. With a
// `keywordLevel` (the level the detector will be armed with) the keyword is
// searched at that level and must reach it; without one, the engine's
// default search and VoiceWakeupMultiKWParamSensitivity apply.
SmlStatus FindKeywordEndPosition(const SmlModelBlob& model, const char* keyword, const SampleBuffer& recording,
                                 int32_t* position, std::optional<uint8_t> keywordLevel = std::nullopt,
                                 const ParameterStore& store = GetParameterStore());

}  // namespace kx

#endif
