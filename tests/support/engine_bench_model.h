// The model and stream the engine's cost per block is measured on, made the
// same way by every program that measures it (bench/engine.cpp times the
// blocks, tests/engine/instructions/block_instructions counts their
// instructions), so that the two measurements speak of one workload.
//
//   const EngineBenchModel m = MakeEngineBenchModel();
//   // m.blob: 3 keywords of 20 states with 4 rows each, two trained users
//   // ("low", "high") on the first; m.stream: 5 s of synthetic speech with
//   // the first keyword at 2.5 s in the low voice, among other sounds.
#ifndef KXVEDRA_TESTS_SUPPORT_ENGINE_BENCH_MODEL_H
#define KXVEDRA_TESTS_SUPPORT_ENGINE_BENCH_MODEL_H

#include <cstdint>
#include <vector>

#include "tests/support/model_builder.h"

namespace kxtest {

struct EngineBenchModel {
    std::vector<uint8_t> blob;    // a version-5 sound model
    std::vector<int16_t> stream;  // 16 kHz samples
};

// Trains the three keywords (synthetic audio, seeds 1 to 3) and builds the
// model and the stream. Takes seconds: callers keep the result.
EngineBenchModel MakeEngineBenchModel();

// Gives every acoustic state of the keyword 4 rows: the trained Gaussian,
// copies of it with lower constants (as a mixture's weaker components) and
// the floor. A state without a row is left alone.
void WidenStateRows(KeywordSpec& keyword);

}  // namespace kxtest

#endif
