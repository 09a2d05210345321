// VoiceWakeupDetector::Process per 10 ms block on a model of 3 keywords of
// about 20 states with 4 rows each (trained from synthetic audio, the extra
// rows shifted copies of the trained one), with keyword search alone and
// with user verification of 2 trained pairs; and on the shipped en-US model
// (models/en-US/computer.bin) over the same stream, keyword search alone.
//
// The "x_realtime" counter is seconds of audio processed per second of CPU
// time on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/voice_wakeup_detector.h"
#include "tests/support/engine_bench_model.h"
#include "tests/support/keyword_trainer.h"

namespace kxtest {
namespace {

// Trained once per process; every benchmark runs on the same model and stream.
const EngineBenchModel& Model() {
    static const EngineBenchModel model = MakeEngineBenchModel();
    return model;
}

// The shipped en-US model's bytes (empty when the file cannot be read).
const std::vector<uint8_t>& ShippedModel() {
    static const std::vector<uint8_t> blob = [] {
        std::ifstream file(KX_SOURCE_DIR "/models/en-US/computer.bin", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }();
    return blob;
}

void ProcessBlocks(benchmark::State& state, uint8_t flags, const std::vector<uint8_t>& blob) {
    const EngineBenchModel& m = Model();
    VoiceWakeupInitParams params;
    params.model = blob.data();
    params.model_size = static_cast<uint32_t>(blob.size());
    params.flags = flags;
    VoiceWakeupDetector detector;
    if (detector.Initialize(params) != 0) {
        state.SkipWithError("Initialize failed");
        return;
    }
    const size_t blocks = m.stream.size() / 160;
    size_t block = 0;
    int64_t processed = 0;
    for (auto _ : state) {
        if (block == blocks) {
            state.PauseTiming();
            detector.Initialize(params);
            block = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(detector.Process(m.stream.data() + 160 * block, 160));
        ++block;
        ++processed;
    }
    state.SetItemsProcessed(processed);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(processed) * 0.01, benchmark::Counter::kIsRate);
    const VoiceWakeupEngine* e = detector.engine();
    state.counters["states"] = static_cast<double>(e->search.state_count);
    state.counters["rows"] = static_cast<double>(e->search.bank.row_total);
    state.counters["pairs"] = static_cast<double>(e->entry_count);
}

// Normalised frames (mean/variance) of the benchmark stream, computed once
// (the front end and the normaliser are measured by bench_front_end).
const std::vector<NormalisedFrame>& NormalisedFrames() {
    static const std::vector<NormalisedFrame> frames = NormalisedFeatures(Model().stream, 0);
    return frames;
}

enum class EngineStage { kSearchAndVerifier, kSearch, kSearchReusingScores, kVerifier };

// The engine's own share of a block, stage by stage, on normalised frames:
// one keyword search step and one user verifier step; the search step alone;
// the search step with the mixture scores of the step before (its cost
// without mixture scoring); the verifier step alone.
void RunEngineStage(benchmark::State& state, EngineStage stage) {
    const EngineBenchModel& m = Model();
    const std::vector<NormalisedFrame>& frames = NormalisedFrames();
    VoiceWakeupInitParams params;
    params.model = m.blob.data();
    params.model_size = static_cast<uint32_t>(m.blob.size());
    params.flags = 15;
    VoiceWakeupDetector detector;
    if (detector.Initialize(params) != 0 || frames.empty()) {
        state.SkipWithError("Initialize failed");
        return;
    }
    VoiceWakeupEngine* engine = const_cast<VoiceWakeupEngine*>(detector.engine());
    KeywordSearchStep(&engine->search, frames[0].data(), 0);
    size_t n = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        const int16_t* frame = frames[n].data();
        if (stage != EngineStage::kVerifier) {
            const int reuse = stage == EngineStage::kSearchReusingScores ? 1 : 0;
            benchmark::DoNotOptimize(KeywordSearchStep(&engine->search, frame, reuse));
        }
        if (stage == EngineStage::kSearchAndVerifier || stage == EngineStage::kVerifier)
            UserVerifierStep(&engine->verifier, frame);
        n = n + 1 == frames.size() ? 0 : n + 1;
        ++steps;
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(steps) * 0.01, benchmark::Counter::kIsRate);
}

void BM_SearchAndVerifierStep(benchmark::State& state) { RunEngineStage(state, EngineStage::kSearchAndVerifier); }
void BM_SearchStep(benchmark::State& state) { RunEngineStage(state, EngineStage::kSearch); }
void BM_SearchStepReusingScores(benchmark::State& state) { RunEngineStage(state, EngineStage::kSearchReusingScores); }
void BM_VerifierStep(benchmark::State& state) { RunEngineStage(state, EngineStage::kVerifier); }

void BM_ProcessKeywordSearch(benchmark::State& state) { ProcessBlocks(state, 13, Model().blob); }
void BM_ProcessWithUserVerification(benchmark::State& state) { ProcessBlocks(state, 15, Model().blob); }
void BM_ProcessShippedModel(benchmark::State& state) { ProcessBlocks(state, 13, ShippedModel()); }

// KX_BENCH_ITERATIONS=N runs every benchmark for exactly N iterations, so
// that instruction counts (valgrind --tool=callgrind, perf stat) compare
// between builds on a loaded machine.
void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond);
    if (const char* text = std::getenv("KX_BENCH_ITERATIONS"); text != nullptr) {
        const long long n = std::atoll(text);
        if (n > 0) b->Iterations(static_cast<benchmark::IterationCount>(n));
    }
}

BENCHMARK(BM_ProcessKeywordSearch)->Apply(Configure);
BENCHMARK(BM_ProcessWithUserVerification)->Apply(Configure);
BENCHMARK(BM_ProcessShippedModel)->Apply(Configure);
BENCHMARK(BM_SearchAndVerifierStep)->Apply(Configure);
BENCHMARK(BM_SearchStep)->Apply(Configure);
BENCHMARK(BM_SearchStepReusingScores)->Apply(Configure);
BENCHMARK(BM_VerifierStep)->Apply(Configure);

}  // namespace
}  // namespace kxtest
