// Soak of the keyword detection engine: days of synthetic audio through one
// engine without a reset, a keyword every three minutes, hits counted per
// hour. Not a timing benchmark and not part of the test run (under a minute
// of CPU for 48 hours of audio, a minute and a half for the re-armed run).
//
//   soak [--run steady|quiet|both] [--hours N] [--cycles N] [--quiet-hours N]
//
// steady: N hours (48) of keyword slots; the engine is never re-armed, so a
//   hit is the search itself marking the keyword detected while the keyword
//   is heard (the detection state stays where the first detection left it).
// quiet: a re-armed engine, as the platform re-arms the hardware detector
//   after every decision: one hour of keyword slots, then `cycles` (12)
//   times a quiet stretch of noise alone (8 hours) followed by an hour of
//   keyword slots, 109 hours of audio. A hit is the detection state
//   reaching "detected" while the keyword is heard; every decision
//   (detected or rejected) re-arms. The line after the table counts the
//   first keywords after the quiet stretches that were found.
//
// Each hour's row: keywords heard, hits, detections outside any keyword
// (false), rejections (re-armed run), and at the hour's end the best path
// score in the search and the background's cumulative score, both as the
// search holds them (they stay near 0 while the renormalisation keeps up).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/voice_wakeup_detector.h"
#include "engine/voice_wakeup_engine.h"
#include "model/sound_model_handle.h"
#include "tests/support/keyword_trainer.h"

namespace kxtest {
namespace {

constexpr int kSlotSeconds = 180;                   // one keyword every three minutes
constexpr int kSlotsPerHour = 3600 / kSlotSeconds;  // 20
constexpr double kKeywordAtMs = 90000.0;            // the keyword starts half way into its slot
constexpr int kSearchLagBlocks = 35;                // front end (6 blocks) and normaliser (30 frames), less one
constexpr int kHitGraceBlocks = 100;                // a detection up to 1 s after the keyword ends still counts

// The engine with its configuration and working buffer, driven directly so
// that a re-arm is the engine's own re-initialisation.
struct SoakEngine {
    std::vector<uint8_t> sensitivities;
    VoiceWakeupConfig config{};
    std::unique_ptr<VoiceWakeupEngine> engine = std::make_unique<VoiceWakeupEngine>();
    std::vector<uint64_t> buffer;

    bool Init(const std::vector<uint8_t>& model) {
        SoundModelHandle handle{};
        handle.format_version = 5;
        if (SoundModelDecode(&handle, model.data(), static_cast<uint32_t>(model.size())) != ModelStatus::Ok ||
            handle.format_version != 5)
            return false;
        const uint32_t count = handle.view.v5.info.keyword_count + handle.view.v5.info.pair_count;
        sensitivities.assign(count, kDefaultKeywordSensitivity);
        config = VoiceWakeupConfig{13,  // keyword search, as the library runs it
                                   256,
                                   kEdgeHighThreshold,
                                   kEdgeLowThreshold,
                                   static_cast<uint16_t>(count),
                                   sensitivities.data(),
                                   static_cast<uint32_t>(model.size()),
                                   model.data(),
                                   1};
        size_t size = 0;
        if (VoiceWakeupGetBufferSize(&config, &size) != kEngineOk) return false;
        buffer.assign(size / 8 + 1, 0);
        return VoiceWakeupInit(engine.get(), &config, buffer.data(), size) == kEngineOk;
    }
    void Rearm() { VoiceWakeupReinit(engine.get(), &config); }
};

// One three-minute slot of audio: pink noise, with or without the keyword.
struct Slot {
    std::vector<int16_t> samples;
    int64_t keyword_begin_block = -1;  // -1: no keyword in this slot
    int64_t keyword_end_block = -1;
};

// The slots' noise: a few slots of pink noise made once (making noise costs
// about as much as the engine), at the level of a keyword said at -16 dBFS
// 20 dB above it; each keyword utterance is new.
constexpr int kNoiseSlots = 12;
constexpr double kUtteranceDbfs = -16.0;
constexpr double kSnrDb = 20.0;

const std::vector<int16_t>& NoiseSlot(uint32_t index) {
    static const std::vector<std::vector<int16_t>> pool = [] {
        std::vector<std::vector<int16_t>> p;
        for (uint32_t i = 0; i < kNoiseSlots; ++i)
            p.push_back(
                MakeNoise(size_t{kSlotSeconds} * 16000, {.seed = 0x50000u + i, .level_dbfs = kUtteranceDbfs - kSnrDb}));
        return p;
    }();
    return pool[index % kNoiseSlots];
}

Slot MakeSlot(const SyntheticKeyword& keyword, uint32_t index, bool with_keyword) {
    Slot slot;
    slot.samples = NoiseSlot(index);
    if (!with_keyword) return slot;
    const Voice voices[] = {DefaultVoice(), LowVoice(), HighVoice()};
    const std::vector<int16_t> spoken =
        RenderKeyword(keyword, {.seed = 0x60000u + index, .voice = voices[index % 3], .level_dbfs = kUtteranceDbfs});
    const size_t begin = static_cast<size_t>(kKeywordAtMs * 16);
    MixInto(slot.samples, spoken, begin);
    slot.keyword_begin_block = static_cast<int64_t>(begin / 160);
    slot.keyword_end_block = static_cast<int64_t>((begin + spoken.size()) / 160);
    return slot;
}

struct HourRow {
    int keywords = 0;
    int hits = 0;
    int false_alarms = 0;
    int rejections = 0;
    int failed_blocks = 0;  // Process statuses other than 0 and 2
    int32_t best_path = 0;
    int32_t background = 0;
};

// The best current path score over the states, and keyword 0's background
// cumulative score at the current frame.
void ReadScores(const VoiceWakeupEngine* e, HourRow* row) {
    const KeywordSearch& s = e->search;
    int32_t best = INT32_MIN;
    for (uint32_t i = 0; i < s.state_count; ++i) {
        const uint32_t length = s.state_ring_length[i];
        const uint32_t slot = (s.state_position[i] + length - 1) % length;  // the frame just searched
        best = std::max(best, s.state_score_ring[s.state_ring_offset[i] + slot]);
    }
    row->best_path = best;
    const int32_t W = s.max_duration;
    row->background = s.background_ring[(s.background_position + W - 1) % W];
}

enum class Arming { kNever, kAfterEveryDecision };

// Runs the slots (true: with a keyword) through one engine; returns one row
// per hour. watched_hits receives, for each slot index listed in `watch`,
// whether its keyword was found.
std::vector<HourRow> RunSlots(const std::vector<uint8_t>& model, const SyntheticKeyword& keyword,
                              const std::vector<bool>& keyword_slots, Arming arming, const std::vector<size_t>& watch,
                              std::vector<bool>* watched_hits) {
    SoakEngine soak;
    if (!soak.Init(model)) {
        std::fprintf(stderr, "soak: the engine does not initialise with the trained model\n");
        std::exit(1);
    }
    VoiceWakeupEngine* e = soak.engine.get();
    std::vector<HourRow> rows((keyword_slots.size() + kSlotsPerHour - 1) / kSlotsPerHour);
    watched_hits->assign(watch.size(), false);
    const int64_t slot_blocks = int64_t{kSlotSeconds} * 100;
    // The search lags the audio: a keyword's window of blocks may run into
    // the next slot, so it is kept until it has passed.
    int64_t window_begin = -1, window_end = -1;
    size_t window_slot = 0;
    bool window_hit = false;
    bool was_detected = false;
    auto close_window = [&] {
        if (window_begin < 0) return;
        HourRow& row = rows[window_slot / kSlotsPerHour];
        ++row.keywords;
        if (window_hit) ++row.hits;
        for (size_t w = 0; w < watch.size(); ++w)
            if (watch[w] == window_slot) (*watched_hits)[w] = window_hit;
        window_begin = window_end = -1;
        window_hit = false;
    };
    for (size_t n = 0; n < keyword_slots.size(); ++n) {
        const Slot slot = MakeSlot(keyword, static_cast<uint32_t>(n), keyword_slots[n]);
        const int64_t base = static_cast<int64_t>(n) * slot_blocks;
        for (int64_t b = 0; b < slot_blocks; ++b) {
            const int64_t block = base + b;
            if (window_begin >= 0 && block > window_end) close_window();
            if (b == 0 && slot.keyword_begin_block >= 0) {
                window_begin = base + slot.keyword_begin_block + kSearchLagBlocks;
                window_end = base + slot.keyword_end_block + kSearchLagBlocks + kHitGraceBlocks;
                window_slot = n;
            }
            const int status = VoiceWakeupProcess(e, slot.samples.data() + 160 * b, 160);
            if (status != kEngineOk) {
                if (status != kEngineNotReady) ++rows[n / kSlotsPerHour].failed_blocks;
                continue;
            }
            const bool in_window = window_begin >= 0 && block >= window_begin && block <= window_end;
            HourRow& row = rows[n / kSlotsPerHour];
            if (arming == Arming::kNever) {
                const bool detected = e->summary_detected != 0;
                if (detected && in_window)
                    window_hit = true;
                else if (detected && !was_detected)
                    ++row.false_alarms;
                was_detected = detected;
            } else if (e->state == kDetectionDetected || e->state == kDetectionRejected) {
                if (e->state == kDetectionDetected && in_window)
                    window_hit = true;
                else if (e->state == kDetectionDetected)
                    ++row.false_alarms;
                else
                    ++row.rejections;
                soak.Rearm();
            }
        }
        if ((n + 1) % kSlotsPerHour == 0 || n + 1 == keyword_slots.size()) ReadScores(e, &rows[n / kSlotsPerHour]);
    }
    close_window();
    return rows;
}

void PrintTable(const char* title, const std::vector<HourRow>& rows, bool rearmed) {
    std::printf("\n%s\n", title);
    std::printf("%5s %8s %5s %6s %s%13s %13s\n", "hour", "keywords", "hits", "false", rearmed ? "rejected " : "",
                "best path", "background");
    int keywords = 0, hits = 0, failed = 0;
    for (size_t h = 0; h < rows.size(); ++h) {
        const HourRow& r = rows[h];
        keywords += r.keywords;
        hits += r.hits;
        failed += r.failed_blocks;
        if (rearmed)
            std::printf("%5zu %8d %5d %6d %8d %13d %13d\n", h, r.keywords, r.hits, r.false_alarms, r.rejections,
                        r.best_path, r.background);
        else
            std::printf("%5zu %8d %5d %6d %13d %13d\n", h, r.keywords, r.hits, r.false_alarms, r.best_path,
                        r.background);
    }
    std::printf("total: %d of %d keywords found; %d blocks failed\n", hits, keywords, failed);
    std::fflush(stdout);
}

struct Options {
    std::string run = "both";
    int hours = 48;
    int cycles = 12;
    int quiet_hours = 8;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--run" && has_value)
            o.run = argv[++i];
        else if (arg == "--hours" && has_value)
            o.hours = std::atoi(argv[++i]);
        else if (arg == "--cycles" && has_value)
            o.cycles = std::atoi(argv[++i]);
        else if (arg == "--quiet-hours" && has_value)
            o.quiet_hours = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: soak [--run steady|quiet|both] [--hours N] [--cycles N] [--quiet-hours N]\n");
            std::exit(2);
        }
    }
    if ((o.run != "steady" && o.run != "quiet" && o.run != "both") || o.hours < 1 || o.cycles < 1 ||
        o.quiet_hours < 1) {
        std::fprintf(stderr, "soak: bad option value\n");
        std::exit(2);
    }
    return o;
}

int Main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    TrainOptions training;
    training.voices = {DefaultVoice(), LowVoice(), HighVoice()};
    const TrainedModel model = TrainKeywordModel(training);
    const SyntheticKeyword& keyword = training.keyword;
    std::vector<bool> watched;

    if (options.run != "quiet") {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<bool> slots(size_t(options.hours) * kSlotsPerHour, true);
        const std::vector<HourRow> rows = RunSlots(model.blob, keyword, slots, Arming::kNever, {}, &watched);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        PrintTable(("steady: " + std::to_string(options.hours) + " h, keyword every 3 min, never re-armed").c_str(),
                   rows, false);
        std::printf("%.0f s of audio in %.1f s (%.0fx real time, audio made on the fly included)\n",
                    options.hours * 3600.0, seconds, options.hours * 3600.0 / seconds);
    }
    if (options.run != "steady") {
        const auto start = std::chrono::steady_clock::now();
        std::vector<bool> slots(kSlotsPerHour, true);
        std::vector<size_t> first_after_quiet;
        for (int c = 0; c < options.cycles; ++c) {
            slots.insert(slots.end(), size_t(options.quiet_hours) * kSlotsPerHour, false);
            first_after_quiet.push_back(slots.size());
            slots.insert(slots.end(), kSlotsPerHour, true);
        }
        const std::vector<HourRow> rows =
            RunSlots(model.blob, keyword, slots, Arming::kAfterEveryDecision, first_after_quiet, &watched);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        PrintTable(("quiet: re-armed, " + std::to_string(options.cycles) + " quiet stretches of " +
                    std::to_string(options.quiet_hours) + " h between hours with a keyword every 3 min")
                       .c_str(),
                   rows, true);
        const int found = static_cast<int>(std::count(watched.begin(), watched.end(), true));
        std::printf("first keyword after a quiet stretch: found %d of %zu\n", found, watched.size());
        std::printf("%.0f s of audio in %.1f s\n", static_cast<double>(slots.size()) * kSlotSeconds, seconds);
    }
    return 0;
}

}  // namespace
}  // namespace kxtest

int main(int argc, char** argv) { return kxtest::Main(argc, argv); }
