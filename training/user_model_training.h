/* User model training: a (user, keyword) pair trained into a copy of a sound
 * model from a few enrollment recordings.
 *
 *   1. Each full recording is cut into speech segments; of those above the
 *      SNR threshold the one with the best keyword level is kept, trimmed
 *      just after the keyword (CutTrainingRecordings).
 *   2. TrainUserModel adds the user and the pair to a copy of the model,
 *      checks how alike the cut recordings are (printed, not enforced),
 *      adapts the pair's two mixtures to noisy copies of the cut recordings
 *      and scores the cut recordings with the adapted model.
 *   3. BuildUserLevelTable turns those scores into the pair's thresholds,
 *      starting partly from the score an average other speaker would get
 *      against this user's pair, so that one level means more nearly the
 *      same false accepts for every user.
 *   4. AverageNoisyUserLevel reports the user level that the trained model
 *      gives noisy copies of the full recordings.
 *
 * Every step works on objects of its own; the caller's model is only read.
 * The same inputs give the same trained model, byte for byte. */
#ifndef KXVEDRA_TRAINING_USER_MODEL_TRAINING_H
#define KXVEDRA_TRAINING_USER_MODEL_TRAINING_H

#include <cstdint>
#include <optional>

#include "common/block_vector.h"
#include "common/parameter_store.h"
#include "common/sample_buffer.h"
#include "model/sound_model.h"
#include "model/sml_status.h"
#include "training/end_point_params.h"
#include "training/recording_scan.h"

namespace kx {

// Every scan of the training searches the keyword at `keywordLevel`: the
// level the detector will be armed with once the user is enrolled, so the
// keyword is found, cut and scored where the detector will find it.

// Step 1 for every full recording, in order. 14 when a recording has no
// speech segment, 15 when none of its segments is above snrThresholds.
SmlStatus CutTrainingRecordings(SoundModel& model, const char* keyword, const EndPointParams& params,
                                const BlockVector<SampleBuffer>& recordings, BlockVector<SampleBuffer>* cut,
                                uint8_t keywordLevel = kScanKeywordSensitivity,
                                const ParameterStore& store = GetParameterStore());

// Step 2: *trained becomes the model with the pair trained; levels and scores
// of the cut recordings under it are appended, and *impostorCentre (when
// given) receives the score an average other speaker would get against the
// pair (ExpectedImpostorScore). 2 bad argument, 3 keyword not in the model,
// 20 the keyword takes no user data; add-user, add-pair and mixture failures
// passed through.
SmlStatus TrainUserModel(const SoundModel& model, const char* keyword, const char* user,
                         const BlockVector<SampleBuffer>& cut, SoundModel* trained, BlockVector<int16_t>* levels,
                         BlockVector<float>* scores, std::optional<float>* impostorCentre,
                         uint8_t keywordLevel = kScanKeywordSensitivity,
                         const ParameterStore& store = GetParameterStore());

// Step 4: the mean user level (truncating) over the evaluation set's noisy
// copies of the full recordings.
SmlStatus AverageNoisyUserLevel(SoundModel& trained, const char* keyword, const char* user,
                                const BlockVector<SampleBuffer>& recordings, int16_t* level,
                                uint8_t keywordLevel = kScanKeywordSensitivity);

// Steps 1 to 4 on a parsed model: *trained receives the trained model and
// *averageLevel the level of step 4. Nothing of the caller's is written.
SmlStatus CreateUserModel(SoundModel& model, const char* keyword, const char* user, const EndPointParams& params,
                          const BlockVector<SampleBuffer>& recordings, SoundModel* trained, int16_t* averageLevel,
                          uint8_t keywordLevel = kScanKeywordSensitivity,
                          const ParameterStore& store = GetParameterStore());

}  // namespace kx

#endif
