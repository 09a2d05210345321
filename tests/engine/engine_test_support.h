// Helpers shared by the engine tests: an engine driven directly (to see its
// statuses), and a detector run over a whole stream that records what the
// library would read after every block.
#ifndef KXVEDRA_TESTS_ENGINE_ENGINE_TEST_SUPPORT_H
#define KXVEDRA_TESTS_ENGINE_ENGINE_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/voice_wakeup_detector.h"
#include "engine/voice_wakeup_engine.h"

namespace kxtest {

// Blocks of delay between a block's audio and the search step that reads
// it: six front-end calls before the first vector, thirty normaliser frames.
inline constexpr int kEngineDelayBlocks = 35;

// A VoiceWakeupEngine with its configuration and working buffer.
struct EngineUnderTest {
    std::vector<uint8_t> model;
    std::vector<uint8_t> sensitivities;
    VoiceWakeupConfig config{};
    std::unique_ptr<VoiceWakeupEngine> engine = std::make_unique<VoiceWakeupEngine>();
    std::vector<uint64_t> buffer;
    size_t buffer_size = 0;
    int init_status = -1;

    // Sizes and initialises; sensitivities default to 69 for every keyword
    // and user entry.
    EngineUnderTest(std::vector<uint8_t> blob, uint8_t flags, uint32_t end_mask = 1, uint8_t sensitivity = 69);

    int Process(const int16_t* samples, int32_t count) { return VoiceWakeupProcess(engine.get(), samples, count); }
};

// What the library sees after each block of a stream.
struct BlockRecord {
    int block = 0;      // index of the 160-sample block fed
    int status = 1;     // Process result (0: result refreshed)
    int16_t state = 0;  // detection state after the call
    int16_t score = 0;  // live hypothesis score of keyword 0
    int16_t duration = 0;
    uint8_t keyword_level = 0;
    int32_t end_offset = 0;
};

struct StreamRun {
    std::vector<BlockRecord> blocks;
    std::vector<int16_t> states;  // distinct detection states in the order they appeared
    int first_found_block = -1;   // first block at which the state left 1
    int end_block = -1;           // block at which a non-zero keyword end offset was reported
    int32_t end_offset = 0;
    int16_t final_state = 0;
    uint8_t best_keyword_level = 0;
    std::vector<uint8_t> final_levels;
    // At the call that moved the state to 2 or 4 (the entry selection and the
    // user levels last only for that call).
    int16_t selected_entry = -1;
    std::vector<UserHypothesis> decided_users;
    std::vector<uint8_t> decided_levels;
    int drained = 0;  // drain calls that returned 0
};

// Feeds the stream block by block through a detector initialised with
// `params` (model and flags set by the caller), drains it and calls Finish.
StreamRun RunStream(const VoiceWakeupInitParams& params, const std::vector<int16_t>& samples);

}  // namespace kxtest

#endif
