#include "engine/search/keyword_end_detector.h"

#include "engine/fixed_point.h"

namespace {

int32_t HistoryCapacity(const EngineModel* m) {
    int32_t longest = 0;
    for (uint32_t k = 0; k < m->keyword_count; ++k) {
        const int32_t wait = ModelLoad(m->end_records, k).max_wait;
        if (wait > longest) longest = wait;
    }
    return longest;
}

void Layout(KeywordEndDetector* d, BufferCarver* c) {
    d->score_history = BufferCarverTake<int16_t>(c, uint32_t(d->capacity));
    d->duration_history = BufferCarverTake<int16_t>(c, uint32_t(d->capacity));
}

}  // namespace

int KeywordEndDetectorGetBufferSize(const EngineModel* model, size_t* size) {
    *size = 0;
    if (model == nullptr) return kEngineMissing;
    KeywordEndDetector sizing{};
    sizing.capacity = HistoryCapacity(model);
    BufferCarver carver = BufferCarverForSizing();
    Layout(&sizing, &carver);
    *size = carver.used;
    return carver.overflow ? kEngineFailed : kEngineOk;
}

int KeywordEndDetectorInit(KeywordEndDetector* d, uint32_t mask, const EngineModel* model, void* buffer, size_t size) {
    if (d == nullptr || model == nullptr) return kEngineMissing;
    *d = KeywordEndDetector{};
    d->model = model;
    d->mask = mask;
    d->capacity = HistoryCapacity(model);
    if (EngineModelCheck(model, ModelChecks{kCheckEndWindows, mask}) != kEngineOk) return kEngineFailed;
    BufferCarver carver = BufferCarverForBuffer(buffer, size);
    Layout(d, &carver);
    if (carver.overflow || carver.used != size) return kEngineFailed;
    KeywordEndDetectorReset(d);
    return kEngineOk;
}

void KeywordEndDetectorReset(KeywordEndDetector* d) {
    d->entries_stored = 0;
    d->frames_waited = 0;
    d->outputs = KeywordEndOutputs{0, 0, 0, 0};
}

int KeywordEndDetectorEnabled(const KeywordEndDetector* d, int32_t keyword) {
    return keyword >= 0 && keyword < 32 && keyword < d->model->keyword_count && (d->mask >> keyword & 1u) != 0;
}

int KeywordEndDetectorStep(KeywordEndDetector* d, int32_t keyword, int16_t score, int16_t duration) {
    d->outputs.found = 0;
    d->outputs.offset = 0;
    if (!KeywordEndDetectorEnabled(d, keyword)) return kEndDetectionOff;
    const KeywordEndRecord record = ModelLoad(d->model->end_records, uint32_t(keyword));
    /* The history holds the largest maximum wait; the wait check below ends
     * the search before it can fill up (window <= maximum wait is checked at
     * init), so an entry past the room only means the wait is over. */
    if (d->entries_stored < d->capacity) {
        d->score_history[d->entries_stored] = score;
        d->duration_history[d->entries_stored] = duration;
        ++d->entries_stored;
    }
    /* The wait is at most 65535 frames (a 16-bit maximum wait), so the
     * count stops there rather than run on with the stream. */
    if (d->frames_waited < kEndLongestWait) ++d->frames_waited;

    const int32_t window = record.window;
    if (d->frames_waited < window) return kEndKeepWaiting;
    /* Giving up comes first: with the longest maximum wait, 65535, the wait
     * still ends there instead of leaving the engine waiting for good. */
    if (d->frames_waited >= record.max_wait) {
        d->outputs.found = 1;
        d->outputs.score = d->entries_stored > 0 ? d->score_history[0] : score;
        d->outputs.length = d->entries_stored > 0 ? d->duration_history[0] : duration;
        d->outputs.offset = -1;
        return kEndFound;
    }

    /* The earliest maximum of the last window scores. */
    const int32_t first = d->entries_stored - window;
    int32_t peak = -1;
    int16_t peak_score = fx::MIN_16;
    for (int32_t i = first; i < d->entries_stored; ++i) {
        if (d->score_history[i] > peak_score) {
            peak_score = d->score_history[i];
            peak = i;
        }
    }
    const uint32_t levels = d->model->keyword_level_count;
    const uint32_t level = record.level_index < levels - 1 ? record.level_index : levels - 1;
    const int16_t threshold = ModelLoad(d->model->keyword_thresholds, uint32_t(keyword) * levels + level);
    /* The peak must lie strictly above the threshold, as a keyword's score
     * must for the search to detect it: a peak exactly at it keeps waiting. */
    if (peak != first + record.peak_offset || threshold >= peak_score) return kEndKeepWaiting;

    d->outputs.found = 1;
    d->outputs.score = d->score_history[peak];
    d->outputs.length = d->duration_history[peak];
    int32_t offset = window + record.extra_offset - record.peak_offset - 1;
    if (offset > record.max_wait) offset = record.max_wait;
    if (offset < 0) offset = 0;
    d->outputs.offset = static_cast<int16_t>(offset);
    return kEndFound;
}
