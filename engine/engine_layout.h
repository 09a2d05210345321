// Where the engine's blocks lie in its one working buffer. The same routine
// gives the buffer size the caller must allocate and the offsets that init
// carves, so the two cannot disagree.
//
// Blocks, in order, each starting on an 8-byte boundary: the front end; the
// keyword search (flags bit 0); the live and the snapshot keyword hypotheses;
// the user verifier (flags bit 1); the user hypotheses; the keyword-end
// detector; the level bytes.
#ifndef KXVEDRA_ENGINE_ENGINE_LAYOUT_H
#define KXVEDRA_ENGINE_ENGINE_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "engine/engine_model.h"

inline constexpr uint8_t kEngineFlagKeywordSearch = 0x01;
inline constexpr uint8_t kEngineFlagUserVerification = 0x02;

struct EngineBlock {
    size_t offset;
    size_t size;
};

struct EngineLayout {
    EngineBlock front_end;
    EngineBlock search;  // size 0 when keyword search is off
    EngineBlock live_hypotheses;
    EngineBlock snapshot_hypotheses;
    EngineBlock verifier;  // size 0 when user verification is off
    EngineBlock user_hypotheses;
    EngineBlock end_detector;
    EngineBlock levels;
    size_t total;
};

// Lays the blocks out for this model and these flags. kEngineOk, or the
// status of the block whose sizing failed (the total is then 0).
int EngineLayoutCompute(const EngineModel* model, uint8_t flags, EngineLayout* layout);

#endif
