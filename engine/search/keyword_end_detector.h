// The keyword-end detector: after a keyword has been selected, watches its
// best score frame by frame and declares the keyword's end once the score has
// peaked at the model's position inside the model's window, above the
// model's threshold, or gives up after the maximum wait.
#ifndef KXVEDRA_ENGINE_SEARCH_KEYWORD_END_DETECTOR_H
#define KXVEDRA_ENGINE_SEARCH_KEYWORD_END_DETECTOR_H

#include <cstddef>
#include <cstdint>

#include "engine/buffer_carver.h"
#include "engine/engine_model.h"

inline constexpr int kEndFound = 0;
inline constexpr int kEndDetectionOff = 1;
inline constexpr int kEndKeepWaiting = 2;
inline constexpr int32_t kEndLongestWait = 65535;  // frames; the maximum wait is 16-bit

struct KeywordEndOutputs {
    uint8_t found;
    int16_t score;   // score at the keyword's end
    int16_t length;  // keyword duration at its end
    int16_t offset;  // frames from the end to now (plus the model's extra); -1 when the wait ran out
};

struct KeywordEndDetector {
    const EngineModel* model;
    uint32_t mask;     // bit k: keyword k uses end detection
    int32_t capacity;  // largest maximum wait over all keywords
    int16_t* score_history;
    int16_t* duration_history;
    int32_t entries_stored;  // at most capacity
    int32_t frames_waited;   // at most kEndLongestWait
    KeywordEndOutputs outputs;
};

int KeywordEndDetectorGetBufferSize(const EngineModel* model, size_t* size);

// kEngineOk, or kEngineFailed when the layout and the size disagree or a
// keyword using end detection has a window beyond its maximum wait.
int KeywordEndDetectorInit(KeywordEndDetector* detector, uint32_t mask, const EngineModel* model, void* buffer,
                           size_t size);

void KeywordEndDetectorReset(KeywordEndDetector* detector);

// 1 when keyword k has end detection on.
int KeywordEndDetectorEnabled(const KeywordEndDetector* detector, int32_t keyword);

// One frame of keyword k: kEndFound, kEndDetectionOff or kEndKeepWaiting;
// the outputs are in detector->outputs. Every wait ends by the keyword's
// maximum wait (the end given up, offset -1), so the step cannot stall.
int KeywordEndDetectorStep(KeywordEndDetector* detector, int32_t keyword, int16_t score, int16_t duration);

#endif
