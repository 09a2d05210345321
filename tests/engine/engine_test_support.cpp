/*
 * Builds engines for the tests and records what a detector reports over a stream. The constructor
 * derives the sensitivity count from the model, asks for the buffer size and then initialises,
 * keeping the first failing status for the test to inspect. RunStream goes through the detector
 * instead: whole blocks first, then draining, then Finish, with state changes noted at each stage.
 */
#include "tests/engine/engine_test_support.h"

#include <algorithm>

#include "model/sound_model_handle.h"

namespace kxtest {

EngineUnderTest::EngineUnderTest(std::vector<uint8_t> blob, uint8_t flags, uint32_t end_mask, uint8_t sensitivity)
    : model(std::move(blob)) {
    SoundModelHandle handle{};
    uint32_t count = 0;
    // Decoding serves only to count entries: two keywords and one pair need three sensitivities.
    // Any other format or a failed decode leaves the count at 0, and the sizing call below then
    // supplies the status.
    if (SoundModelDecode(&handle, model.data(), static_cast<uint32_t>(model.size())) == ModelStatus::Ok &&
        handle.format_version == 5)
        count = handle.view.v5.info.keyword_count + handle.view.v5.info.pair_count;
    sensitivities.assign(count, sensitivity);
    config = VoiceWakeupConfig{flags,
                               256,
                               kEdgeHighThreshold,
                               kEdgeLowThreshold,
                               static_cast<uint16_t>(count),
                               sensitivities.data(),
                               static_cast<uint32_t>(model.size()),
                               model.data(),
                               end_mask};
    init_status = VoiceWakeupGetBufferSize(&config, &buffer_size);
    if (init_status != kEngineOk) return;
    // Rounds up to whole 8-byte words: 108 bytes would take 14 words. Init still receives the
    // exact byte size, because it refuses any other.
    buffer.assign(buffer_size / 8 + 1, 0);
    init_status = VoiceWakeupInit(engine.get(), &config, buffer.data(), buffer_size);
}

StreamRun RunStream(const VoiceWakeupInitParams& params, const std::vector<int16_t>& samples) {
    StreamRun run;
    VoiceWakeupDetector detector;
    if (detector.Initialize(params) != 0) return run;
    const VoiceWakeupEngine* e = detector.engine();
    auto note_state = [&](int16_t s) {
        // Repeats of the current state are dropped, so the copies below are taken only on the call
        // that enters a decided state.
        if (!run.states.empty() && run.states.back() == s) return;
        run.states.push_back(s);
        if (s == kDetectionDetected || s == kDetectionRejected) {
            run.selected_entry = e->selected_entry;
            run.decided_users.assign(e->users, e->users + e->entry_count);
            const VoiceWakeupResult& result = detector.GetResult();
            run.decided_levels.assign(result.levels, result.levels + result.level_count);
        }
    };
    note_state(e->state);
    int block = 0;
    // A tail shorter than a block is not fed: 400 samples make two blocks and leave 80 unused.
    for (size_t i = 0; i + 160 <= samples.size(); i += 160, ++block) {
        BlockRecord r;
        r.block = block;
        r.status = detector.Process(samples.data() + i, 160);
        r.state = e->state;
        r.score = e->live[0].score;
        r.duration = e->live[0].duration;
        if (r.status == 0) {
            const VoiceWakeupResult& result = detector.GetResult();
            r.keyword_level = result.levels[0];
            r.end_offset = result.keyword_end_offset;
            run.best_keyword_level = std::max(run.best_keyword_level, r.keyword_level);
            // Keeps the first report only. An offset of -1, given when the wait runs out, counts
            // as a report too.
            if (r.end_offset != 0 && run.end_block < 0) {
                run.end_block = block;
                run.end_offset = r.end_offset;
            }
        }
        if (r.state != kDetectionSearching && run.first_found_block < 0) run.first_found_block = block;
        note_state(r.state);
        run.blocks.push_back(r);
    }
    while (detector.Process(nullptr, 0) == 0) {
        ++run.drained;
        note_state(e->state);
    }
    const VoiceWakeupResult& result = detector.Finish();
    // Finish may still change the state, so it is noted once more before the final values are
    // copied.
    note_state(e->state);
    run.final_state = e->state;
    run.final_levels.assign(result.levels, result.levels + result.level_count);
    return run;
}

}  // namespace kxtest
