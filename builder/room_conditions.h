// Room conditions: the keyword as it reaches a device across a room rather
// than at the microphone. The builder trains and calibrates on copies of its
// recordings that a generated room has reverberated, that a far talker said
// quietly over a noise floor, or that were said a little faster or slower.
//
// Room impulse responses are made here, never loaded: a direct path, a few
// early reflections (image sources of a box room) and a tail of
// exponentially decaying noise, with the reverberation time, the room's
// volume and the talker's distance drawn from a seeded source. The same
// seed gives the same copies.
#ifndef KXVEDRA_BUILDER_ROOM_CONDITIONS_H
#define KXVEDRA_BUILDER_ROOM_CONDITIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "builder/build_model.h"

namespace kxbuild {

struct Room {
    double reverberation_s = 0.5;  // time for the tail to fall by 60 dB
    double volume_m3 = 60.0;
    double distance_m = 2.0;  // talker to microphone
};

// The room's impulse response at 16 kHz: the direct path at sample 0 with
// amplitude 1, early reflections, then the tail, whose energy against the
// direct path's grows with the square of the distance over the room's
// critical distance. It ends where the tail has fallen by 60 dB.
std::vector<double> RoomImpulseResponse(const Room& room, uint64_t seed);

// The recording through the response (a fast convolution), kept at the
// recording's active speech power, saturated to 16 bits; it is as long as
// the recording plus up to 0.25 s of the tail.
std::vector<int16_t> Reverberate(const std::vector<int16_t>& samples, const std::vector<double>& response);

// The recording played `factor` times as fast (0.5 to 2): speed and pitch
// change together, as when a tape runs fast. The result has about
// samples.size() / factor samples.
std::vector<int16_t> ChangeSpeed(const std::vector<int16_t>& samples, double factor);

// The recording scaled so its active speech lies at `level_dbfs`, plus
// `floor` (from `offset`, wrapping round) at `floor_dbfs` mean power.
std::vector<int16_t> AtLevel(const std::vector<int16_t>& samples, double level_dbfs, const std::vector<int16_t>& floor,
                             double floor_dbfs, size_t offset);

// What the copies are: how many of each recording and the ranges drawn from.
struct RoomMixing {
    int copies_per_recording = 0;  // 0: none
    bool with_speed = true;        // positives: speed changes too; negatives: rooms and distance only
    uint64_t seed = 1;
};

// One copy: the recording it came from, what was done (e.g. "reverberant
// 0.6 s at 2.5 m"), its kind for reports ("reverberant", "far", "speed",
// "reverberant far") and the keyword span mapped from the source's span.
struct RoomCopy {
    size_t source = 0;
    std::string kind = {};
    Recording recording = {};
    size_t keyword_begin = 0;
    size_t keyword_end = 0;
};

// Copy k of the run (counted over every recording) takes the kind k mod
// the number of kinds (reverberant, far, speed, reverberant far; without
// speed the third is left out) with parameters drawn from seed and k:
// reverberation 0.2-0.9 s, 30-150 m3, 0.5-4 m; far talkers at -45 to
// -20 dBFS over a floor 30-40 dB below them from the noises in turn; speed
// 0.9-1.1. `spans` (one per recording, or empty) are the keyword spans the
// copies map.
std::vector<RoomCopy> MakeRoomCopies(const std::vector<const Recording*>& recordings,
                                     const std::vector<std::pair<size_t, size_t>>& spans,
                                     const std::vector<Recording>& noises, const RoomMixing& mixing);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_ROOM_CONDITIONS_H
