// The speech-edge detector: follows the raw energy term through a 25-tap
// slope filter and reports state 3 once speech has risen, fallen and stayed
// quiet for 50 frames, so the engine can give up on an utterance that held no
// keyword.
#ifndef KXVEDRA_ENGINE_SPEECH_EDGE_DETECTOR_H
#define KXVEDRA_ENGINE_SPEECH_EDGE_DETECTOR_H

#include <cstdint>

inline constexpr int kSpeechEdgeTaps = 25;
inline constexpr int kSpeechEdgeSettleFrames = 50;

enum SpeechEdgeState : int16_t {
    kSpeechQuiet = 1,
    kSpeechActive = 2,
    kSpeechEnded = 3,
    kSpeechFalling = 4,
    kSpeechSettling = 5,
};

struct SpeechEdgeDetector {
    int16_t high;  // slope at which speech starts
    int16_t low;   // slope at which it falls
    int16_t state;
    uint8_t window_full;
    int16_t position;  // 0..24, slot of the next value
    int16_t settle_frames;
    int16_t history[kSpeechEdgeTaps];
};

void SpeechEdgeDetectorInit(SpeechEdgeDetector* detector, int16_t high, int16_t low);
void SpeechEdgeDetectorReset(SpeechEdgeDetector* detector);

// kEngineNotReady (2) while the first 25 values are collected; otherwise 0
// with the new state in *state.
int SpeechEdgeDetectorStep(SpeechEdgeDetector* detector, int16_t energy, int16_t* state);

#endif
