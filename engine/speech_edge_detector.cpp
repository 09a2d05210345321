/*
 * Keeps the latest 25 energies in a circular history, condenses them into one slope per step and
 * lets that slope drive a small state machine. Init stores the two slope limits and clears the
 * rest through Reset; Step then expects one energy per frame. The caller's state is left unwritten
 * until the window has filled.
 */
#include "engine/speech_edge_detector.h"

#include "engine/engine_model.h"
#include "engine/fixed_point.h"

namespace {

/* Antisymmetric slope taps: positive output while the energy rises over the
 * last 25 frames, negative while it falls. */
constexpr int16_t kSlopeTaps[kSpeechEdgeTaps] = {
    -774, -2889, -5702, -8749, -11649, -14088, -15786, -16491, -15973, -14048, -10624, -5794, 0,
    5794, 10624, 14048, 15973, 16491,  15786,  14088,  11649,  8749,   5702,   2889,   774,
};

}  // namespace

void SpeechEdgeDetectorInit(SpeechEdgeDetector* d, int16_t high, int16_t low) {
    d->high = high;
    d->low = low;
    SpeechEdgeDetectorReset(d);
}

void SpeechEdgeDetectorReset(SpeechEdgeDetector* d) {
    d->state = kSpeechQuiet;
    d->window_full = 0;
    d->position = 0;
    d->settle_frames = 0;
    for (int16_t& v : d->history) v = 0;
}

int SpeechEdgeDetectorStep(SpeechEdgeDetector* d, int16_t energy, int16_t* state) {
    d->history[d->position] = energy;
    d->position = static_cast<int16_t>(d->position + 1);
    // The 25th value passes this test with position 25, wraps to slot 0 below and gives the first
    // slope.
    if (!d->window_full && d->position < kSpeechEdgeTaps) return kEngineNotReady;
    if (d->position == kSpeechEdgeTaps) {
        d->window_full = 1;
        d->position = 0;
    }

    /* Oldest value first: the slot after the newest. */
    int16_t slope = 0;
    for (int i = 0; i < kSpeechEdgeTaps; ++i) {
        const int16_t v = d->history[(d->position + i) % kSpeechEdgeTaps];
        // The shift rounds down: an energy of 100 gives 1 under tap 774 but -2 under tap -774, so
        // a flat input can read slightly below zero.
        slope = fx::add(slope, fx::saturate(fx::L_mult0(kSlopeTaps[i], v) >> 16));
    }

    switch (d->state) {
    case kSpeechQuiet:
        if (slope >= d->high) d->state = kSpeechActive;
        break;
    case kSpeechActive:
        if (slope <= d->low) d->state = kSpeechFalling;
        break;
    case kSpeechFalling:
        if (slope > d->low) {
            d->state = kSpeechSettling;
            d->settle_frames = 0;
        }
        break;
    case kSpeechSettling:
        if (slope >= d->high) {
            d->state = kSpeechActive;
        } else if (slope < d->low) {
            // Falling again restarts the count, because the way back here clears it.
            d->state = kSpeechFalling;
        } else {
            d->settle_frames = static_cast<int16_t>(d->settle_frames + 1);
            if (d->settle_frames >= kSpeechEdgeSettleFrames) d->state = kSpeechEnded;
        }
        break;
    default: /* kSpeechEnded stays until reset */ break;
    }
    *state = d->state;
    return kEngineOk;
}
