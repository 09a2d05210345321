// The recordings a build can use. Positives shorter than a second (digit
// sets, clips trimmed to the word) get quiet padding on both sides, so the
// end-point detector and the front end see the word away from the edges;
// recordings the build cannot use are named with the reason: no audio, too
// short, no speech found, or a keyword shorter than one frame per state.
#ifndef KXVEDRA_BUILDER_RECORDING_INTAKE_H
#define KXVEDRA_BUILDER_RECORDING_INTAKE_H

#include <string>
#include <vector>

#include "builder/build_model.h"
#include "builder/features.h"

namespace kxbuild {

// The recordings the build will use: `inputs` with the unusable ones
// removed and the short positives padded, and what was removed.
struct RecordingIntake {
    BuildInputs usable = {};
    std::vector<UnusableRecording> unusable = {};
    size_t padded = 0;  // positives that were padded
};

// The frames of a keyword span that the trainer aligns: those centred in
// it, cut where the front end's frames of the recording end.
FrameSpan KeywordFeatureFrames(const std::vector<int16_t>& samples, size_t begin, size_t end);

RecordingIntake TakeInRecordings(const BuildInputs& inputs, const BuildOptions& options);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_RECORDING_INTAKE_H
