// Cost of the feature normaliser per 10 ms frame (push, the reads, advance)
// on a real recording through the front end: with the kernels the processor
// gets and with the portable scalar ones, for both kinds and each kind alone,
// while adapting (the steady state) and over the start of a stream (the 30
// pushes that fix the statistics and the 30 reads before adaptation).
//
// The stream is multiple_keywords.wav of the shared wake-word recordings
// (45 s of several speakers). The Iterations(5000) registrations run a fixed
// number of frames for instruction counts, e.g.
//   valgrind --tool=callgrind --toggle-collect='FeatureNormalizer*'
//            bench_normaliser --benchmark_filter='Adapting.*iterations'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/normaliser/feature_normaliser.h"
#include "engine/normaliser/normaliser_kernels.h"
#include "tests/support/keyword_trainer_features.h"
#include "tests/support/sound_file.h"

namespace {

const std::string kRecording = std::string(KX_SHARED_DIR) + "/data/wake-words/multiple_keywords.wav";

// The front end's raw vectors of the recording, 39 values a frame; empty
// when the recording cannot be read.
std::vector<int16_t> ReadFrames() {
    std::string error;
    const std::vector<int16_t> samples = kxtest::ReadMono16k(kRecording, &error);
    std::vector<int16_t> frames;
    for (const auto& frame : kxtest::RawFeatureFrames(samples.data(), samples.size()))
        frames.insert(frames.end(), frame.begin(), frame.end());
    return frames;
}

const std::vector<int16_t>& Frames() {
    static const std::vector<int16_t> frames = ReadFrames();
    return frames;
}

enum KernelArg { kSelected = 0, kScalar = 1 };
enum ReadsArg { kBothKinds = 0, kMeanVarianceOnly = 1, kMinMaxOnly = 2 };

const NormaliserKernels& KernelsOf(int64_t arg) {
    return arg == kScalar ? NormaliserPortableKernels() : SelectedKernels(kNormaliserKernelSet);
}

// One frame: push, the reads asked for (once readable), advance.
inline void Frame(FeatureNormalizer* n, const int16_t* raw, const NormaliserKernels& kernels, int64_t reads) {
    FeatureNormalizerPush(n, raw);
    if (FeatureNormalizerReady(n) != NORMALIZER_OK) return;
    const int16_t* out = nullptr;
    if (reads != kMinMaxOnly) {
        FeatureNormalizerReadWith(n, NORMALIZER_KIND_MEAN_VARIANCE, kernels, &out);
        benchmark::DoNotOptimize(out);
    }
    if (reads != kMeanVarianceOnly) {
        FeatureNormalizerReadWith(n, NORMALIZER_KIND_MIN_MAX, kernels, &out);
        benchmark::DoNotOptimize(out);
    }
    FeatureNormalizerAdvance(n);
    benchmark::ClobberMemory();
}

bool HaveFrames(benchmark::State& bench) {
    if (Frames().size() < 200 * FEATURE_DIMENSION) {
        bench.SkipWithError(("cannot read " + kRecording + " (KX_SHARED_DIR)").c_str());
        return false;
    }
    return true;
}

// Resets and runs the first 60 frames, so that the next read adapts.
size_t StartAdapting(FeatureNormalizer* n, const NormaliserKernels& kernels, int64_t reads) {
    const std::vector<int16_t>& frames = Frames();
    FeatureNormalizerReset(n);
    for (size_t t = 0; t < 2 * NORMALIZER_DELAY; ++t) Frame(n, frames.data() + t * FEATURE_DIMENSION, kernels, reads);
    return 2 * NORMALIZER_DELAY;
}

// The steady state: every read adapts. Per iteration one frame.
void BM_NormaliserAdapting(benchmark::State& bench) {
    if (!HaveFrames(bench)) return;
    const std::vector<int16_t>& frames = Frames();
    const size_t count = frames.size() / FEATURE_DIMENSION;
    const NormaliserKernels& kernels = KernelsOf(bench.range(0));
    const int64_t reads = bench.range(1);
    FeatureNormalizer n{};
    FeatureNormalizerInit(&n, NORMALIZER_TRAINING_DECAY_Q31);
    size_t t = StartAdapting(&n, kernels, reads);
    for (auto _ : bench) {
        Frame(&n, frames.data() + t * FEATURE_DIMENSION, kernels, reads);
        if (++t == count) {
            bench.PauseTiming();
            t = StartAdapting(&n, kernels, reads);
            bench.ResumeTiming();
        }
    }
    bench.SetLabel(kernels.name);
    bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()));
}

void AdaptingArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"scalar", "reads"});
    for (int64_t kernels : {kSelected, kScalar})
        for (int64_t reads : {kBothKinds, kMeanVarianceOnly, kMinMaxOnly}) b->Args({kernels, reads});
}
BENCHMARK(BM_NormaliserAdapting)->Apply(AdaptingArgs);
BENCHMARK(BM_NormaliserAdapting)->ArgNames({"scalar", "reads"})->Args({kSelected, kBothKinds})->Iterations(5000);
BENCHMARK(BM_NormaliserAdapting)->ArgNames({"scalar", "reads"})->Args({kScalar, kBothKinds})->Iterations(5000);

// The start of a stream: reset, the 30 pushes that fix the statistics, and
// 30 more frames whose reads do not adapt. Per iteration those 60 frames;
// "per_frame" is the time of one.
void BM_NormaliserStreamStart(benchmark::State& bench) {
    if (!HaveFrames(bench)) return;
    const std::vector<int16_t>& frames = Frames();
    const NormaliserKernels& kernels = KernelsOf(bench.range(0));
    FeatureNormalizer n{};
    FeatureNormalizerInit(&n, NORMALIZER_TRAINING_DECAY_Q31);
    size_t offset = 0;
    const size_t count = frames.size() / FEATURE_DIMENSION;
    for (auto _ : bench) {
        FeatureNormalizerReset(&n);
        for (size_t t = 0; t < 2 * NORMALIZER_DELAY; ++t)
            Frame(&n, frames.data() + (offset + t) * FEATURE_DIMENSION, kernels, kBothKinds);
        offset = offset + 4 * NORMALIZER_DELAY < count ? offset + 2 * NORMALIZER_DELAY : 0;
    }
    bench.SetLabel(kernels.name);
    bench.counters["per_frame"] = benchmark::Counter(
        2.0 * NORMALIZER_DELAY, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NormaliserStreamStart)->ArgName("scalar")->Arg(kSelected)->Arg(kScalar);

}  // namespace
