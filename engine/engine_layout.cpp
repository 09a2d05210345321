/*
 * Turns a model and its flags into the offsets and total size of one working buffer. The optional
 * components, the front end and the end detector first report their own sizes; a carver without a
 * buffer then adds the blocks up in a fixed order, so each offset is the sum of the rounded sizes
 * before it.
 */
#include "engine/engine_layout.h"

#include "engine/buffer_carver.h"
#include "engine/frontend/feature_extractor.h"
#include "engine/search/keyword_end_detector.h"
#include "engine/search/keyword_search.h"
#include "engine/verifier/user_verifier.h"

namespace {

// The offset is read before the carver advances: with 16 bytes used, a 5-byte block gets offset 16
// and size 8, and the next starts at 24. An empty block shares its offset with the next.
EngineBlock Take(BufferCarver* carver, size_t bytes) {
    const size_t offset = carver->used;
    BufferCarverTakeBytes(carver, bytes);
    return EngineBlock{offset, RoundUp8(bytes)};
}

}  // namespace

int EngineLayoutCompute(const EngineModel* model, uint8_t flags, EngineLayout* layout) {
    *layout = EngineLayout{};
    if (model == nullptr) return kEngineMissing;
    const size_t keywords = model->keyword_count;
    const size_t entries = model->pair_total;

    const FeatureConfig config = FeatureStandardConfig();
    uint32_t front_end = 0;
    if (const int status = FeatureGetBufferSize(&config, &front_end); status != 0) return status;
    size_t search = 0;
    if (flags & kEngineFlagKeywordSearch)
        if (const int status = KeywordSearchGetBufferSize(model, &search); status != kEngineOk) return status;
    size_t verifier = 0;
    if (flags & kEngineFlagUserVerification)
        if (const int status = UserVerifierGetBufferSize(model, &verifier); status != kEngineOk) return status;
    size_t end_detector = 0;
    if (const int status = KeywordEndDetectorGetBufferSize(model, &end_detector); status != kEngineOk) return status;

    BufferCarver carver = BufferCarverForSizing();
    EngineLayout l{};
    l.front_end = Take(&carver, front_end);
    l.search = Take(&carver, search);
    l.live_hypotheses = Take(&carver, keywords * sizeof(KeywordHypothesis));
    l.snapshot_hypotheses = Take(&carver, keywords * sizeof(KeywordHypothesis));
    l.verifier = Take(&carver, verifier);
    l.user_hypotheses = Take(&carver, entries * sizeof(UserHypothesis));
    l.end_detector = Take(&carver, end_detector);
    l.levels = Take(&carver, keywords + entries);
    // One check covers all eight takes, because the carver's overflow flag stays set once raised.
    if (carver.overflow) return kEngineFailed;
    l.total = carver.used;
    *layout = l;
    return kEngineOk;
}
