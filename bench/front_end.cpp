// Cost of the feature front end and the normaliser per 10 ms frame, and of
// the front end's stages on their own: the kernels the processor runs (AVX2
// where it has it) and, by name, the SSE2 and scalar ones.
//
// The input is a speech-like signal (a gliding voiced source through two
// moving formants, in noise); the front end's work does not depend on the
// signal beyond a few normalisation shifts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/frontend/feature_extractor.h"
#include "engine/normaliser/feature_normaliser.h"
#include "engine/frontend/fft_avx2.h"
#include "engine/frontend/fft_real_split.h"
#include "engine/frontend/fft_sse2.h"
#include "engine/frontend/frame_shaping.h"
#include "engine/frontend/front_end_kernels.h"
#include "engine/frontend/mel_cepstrum.h"
#include "engine/frontend/mel_filterbank.h"
#include "engine/frontend/mel_magnitude.h"
#include "engine/frontend/power_spectrum.h"

namespace {

// Builds the test signal as a sum of 40 harmonics weighted by two moving peaks, plus noise.
// Everything derives from the sample index and a fixed noise seed, so each run measures the same
// samples and timings stay comparable between builds.
std::vector<int16_t> SpeechLike(size_t seconds) {
    std::vector<int16_t> out(16000 * seconds);
    uint32_t noise = 12345;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double f0 = 110.0 + 40.0 * std::sin(2.0 * 3.14159265 * 0.5 * t);
        double s = 0.0;
        for (int h = 1; h <= 40; ++h) {
            const double f = f0 * h;
            // Weight of one harmonic: a Gaussian bump around each formant centre, the upper one
            // scaled by 0.6. At t = 0, harmonic 5 is 550 Hz: (550 - 600) / 200 = -0.25 gives
            // exp(-0.0625), about 0.94, while the upper bump adds almost nothing, so its amplitude
            // is about 4700.
            const double a = std::exp(-std::pow((f - 600.0 - 250.0 * std::sin(2.3 * t)) / 200.0, 2.0)) +
                             0.6 * std::exp(-std::pow((f - 1900.0 - 400.0 * std::sin(1.1 * t)) / 300.0, 2.0));
            s += 5000.0 * a * std::sin(2.0 * 3.14159265 * f * t);
        }
        // The generator relies on unsigned overflow wrapping modulo 2^32, which the language
        // defines; a signed type here would make the overflow undefined.
        noise = noise * 1664525u + 1013904223u;
        // The upper 16 bits, 0 to 65535, are centred on zero and divided by 64, so the noise stays
        // between -512 and just under 512.
        s += static_cast<double>(static_cast<int32_t>(noise >> 16) - 32768) / 64.0;
        // The sum of harmonics can leave the 16-bit range, and converting an out-of-range double
        // to int16_t is undefined, so the clamp has to come before the cast.
        out[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, s)));
    }
    return out;
}

// The signal is made on the first call and shared from then on. Its 10 s are 160000 samples,
// exactly 1000 hops of 160, so the loops that step by 160 use all of it with no remainder.
const std::vector<int16_t>& Audio() {
    static const std::vector<int16_t> audio = SpeechLike(10);
    return audio;
}

// Bundles an extractor with the configuration and working memory it is initialised from, so that
// the three have the same lifetime. The constructor asks for the buffer size first, because the
// memory must exist before FeatureInit receives it.
struct FrontEnd {
    FeatureConfig config = FeatureStandardConfig();
    std::vector<uint64_t> buffer;
    FeatureExtractor state{};
    FrontEnd() {
        uint32_t bytes = 0;
        FeatureGetBufferSize(&config, &bytes);
        // Storing 64-bit words gives the buffer 8-byte alignment, and the extra word covers the
        // remainder lost in the division: 100 bytes need 100 / 8 + 1 = 13 words, or 104 bytes. An
        // exact multiple of 8 just gets one spare word.
        buffer.resize(bytes / 8 + 1);
        FeatureInit(&state, &config, buffer.data(), bytes);
    }
};

// FeatureProcess per 160-sample hop (one 10 ms frame).
void BM_FrontEndPerFrame(benchmark::State& bench) {
    FrontEnd fe;
    const std::vector<int16_t>& audio = Audio();
    size_t pos = 0;
    for (auto _ : bench) {
        const int16_t* features = nullptr;
        benchmark::DoNotOptimize(FeatureProcess(&fe.state, audio.data() + pos, &features));
        benchmark::DoNotOptimize(features);
        pos += 160;
        // Wraps before a hop could read past the end. The extractor is not reset, so it carries on
        // across the seam as if the audio were continuous, and its start-up is not repeated on
        // every pass.
        if (pos + 160 > audio.size()) pos = 0;
    }
    bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()));
}
BENCHMARK(BM_FrontEndPerFrame);

// What the engine does per frame: front end, push, one read of each kind,
// advance.
void BM_FrontEndAndNormaliserPerFrame(benchmark::State& bench) {
    FrontEnd fe;
    FeatureNormalizer normaliser{};
    FeatureNormalizerInit(&normaliser, NORMALIZER_TRAINING_DECAY_Q31);
    const std::vector<int16_t>& audio = Audio();
    size_t pos = 0;
    for (auto _ : bench) {
        const int16_t* features = nullptr;
        // A hop yields a vector only when the status is FEATURE_OK; otherwise there is nothing to
        // push and the normaliser is left alone for that hop.
        if (FeatureProcess(&fe.state, audio.data() + pos, &features) == FEATURE_OK) {
            FeatureNormalizerPush(&normaliser, features);
            if (FeatureNormalizerReady(&normaliser) == NORMALIZER_OK) {
                const int16_t* out = nullptr;
                FeatureNormalizerRead(&normaliser, NORMALIZER_KIND_MEAN_VARIANCE, &out);
                benchmark::DoNotOptimize(out);
                FeatureNormalizerRead(&normaliser, NORMALIZER_KIND_MIN_MAX, &out);
                benchmark::DoNotOptimize(out);
                // Advancing comes after both reads, so that the two kinds are taken from the same
                // frame.
                FeatureNormalizerAdvance(&normaliser);
            }
        }
        pos += 160;
        if (pos + 160 > audio.size()) {
            pos = 0;
            // Both objects restart together, so the normaliser does not mix statistics from before
            // and after the jump in the audio. The resets and the start-up hops that follow fall
            // inside the timed loop, averaged over passes of 1000 hops.
            FeatureReset(&fe.state);
            FeatureNormalizerReset(&normaliser);
        }
    }
    bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()));
}
BENCHMARK(BM_FrontEndAndNormaliserPerFrame);

// The normaliser alone: push, two reads, advance, on a steady stream.
void BM_NormaliserPerFrame(benchmark::State& bench) {
    FrontEnd fe;
    std::vector<int16_t> vectors;
    const std::vector<int16_t>& audio = Audio();
    // Runs the extractor over all the audio before timing starts and stores the vectors back to
    // back, so vector t begins at t * FEATURE_DIMENSION and the timed loop holds no front end
    // work.
    for (size_t pos = 0; pos + 160 <= audio.size(); pos += 160) {
        const int16_t* features = nullptr;
        if (FeatureProcess(&fe.state, audio.data() + pos, &features) == FEATURE_OK)
            vectors.insert(vectors.end(), features, features + FEATURE_DIMENSION);
    }
    const size_t frames = vectors.size() / FEATURE_DIMENSION;
    FeatureNormalizer normaliser{};
    FeatureNormalizerInit(&normaliser, NORMALIZER_TRAINING_DECAY_Q31);
    size_t t = 0;
    for (auto _ : bench) {
        FeatureNormalizerPush(&normaliser, vectors.data() + t * FEATURE_DIMENSION);
        if (FeatureNormalizerReady(&normaliser) == NORMALIZER_OK) {
            const int16_t* out = nullptr;
            FeatureNormalizerRead(&normaliser, NORMALIZER_KIND_MEAN_VARIANCE, &out);
            benchmark::DoNotOptimize(out);
            FeatureNormalizerRead(&normaliser, NORMALIZER_KIND_MIN_MAX, &out);
            benchmark::DoNotOptimize(out);
            FeatureNormalizerAdvance(&normaliser);
        }
        // At the last stored vector the stream starts over, and the normaliser is reset with it so
        // that each pass sees the same sequence from the same state.
        if (++t == frames) {
            t = 0;
            FeatureNormalizerReset(&normaliser);
        }
    }
}
BENCHMARK(BM_NormaliserPerFrame);

// ---- Stages -------------------------------------------------------------

struct Stages {
    // The stage benchmarks reach into this extractor's intermediate blocks (samples, transform,
    // spectrum, power, filterbank) and use them directly as kernel inputs and outputs.
    FrontEnd fe;
    Stages() {
        // Run a second of audio so every block holds a real frame.
        const std::vector<int16_t>& audio = Audio();
        // 16000 / 160 = 100 hops. The returned vectors are ignored; only the intermediate blocks
        // left behind by the last hop matter. Each benchmark builds its own Stages, so one that
        // overwrites a block does not disturb another.
        for (size_t pos = 0; pos < 16000; pos += 160) {
            const int16_t* features = nullptr;
            FeatureProcess(&fe.state, audio.data() + pos, &features);
        }
    }
};

void BM_StageFft512(benchmark::State& bench) {
    Stages s;  // its transform input holds the last frame, windowed
    for (auto _ : bench) {
        FftReal512Forward(s.fe.state.transform, s.fe.state.spectrum);
        // Using one output value is enough to make the result count as needed, which keeps the
        // compiler from discarding the work; the other stages do the same with their own outputs.
        benchmark::DoNotOptimize(s.fe.state.spectrum[100]);
    }
}
BENCHMARK(BM_StageFft512);

// Times the step from power spectrum to channel sums as a whole. BM_StageMagnitudes times the
// first half alone, so comparing the two shows roughly what the summing adds.
void BM_StageMagnitudeAndFilterbank(benchmark::State& bench) {
    Stages s;
    for (auto _ : bench) {
        MelFilterbankApply(s.fe.state.power, s.fe.state.filterbank);
        benchmark::DoNotOptimize(s.fe.state.filterbank[10]);
    }
}
BENCHMARK(BM_StageMagnitudeAndFilterbank);

// The magnitudes alone, the vector kernel and the portable scalar one.
void BM_StageMagnitudes(benchmark::State& bench) {
    Stages s;
    int32_t magnitude[MEL_POWER_BINS];
    for (auto _ : bench) {
        MelMagnitudes(s.fe.state.power, magnitude);
        benchmark::DoNotOptimize(magnitude[10]);
    }
}
BENCHMARK(BM_StageMagnitudes);

void BM_StageMagnitudesScalar(benchmark::State& bench) {
    Stages s;
    int32_t magnitude[MEL_POWER_BINS];
    for (auto _ : bench) {
        MelMagnitudesScalar(s.fe.state.power, magnitude);
        benchmark::DoNotOptimize(magnitude[10]);
    }
}
BENCHMARK(BM_StageMagnitudesScalar);

void BM_StageFft512Scalar(benchmark::State& bench) {
    Stages s;
    for (auto _ : bench) {
        FftReal512ForwardScalar(s.fe.state.transform, s.fe.state.spectrum);
        benchmark::DoNotOptimize(s.fe.state.spectrum[100]);
    }
}
BENCHMARK(BM_StageFft512Scalar);

// Frame shaping (DC removal, pre-emphasis, window), vector and scalar.
void BM_StageShapeFrame(benchmark::State& bench) {
    Stages s;
    for (auto _ : bench) {
        // 480 samples are 30 ms at 16 kHz, three hops of 160. The scalar and SSE2 variants get the
        // same count and blocks, so their times compare directly.
        ShapeFrame(s.fe.state.samples, s.fe.state.window_q13, 480, s.fe.state.transform);
        benchmark::DoNotOptimize(s.fe.state.transform[100]);
    }
}
BENCHMARK(BM_StageShapeFrame);

void BM_StageShapeFrameScalar(benchmark::State& bench) {
    Stages s;
    for (auto _ : bench) {
        ShapeFrameScalar(s.fe.state.samples, s.fe.state.window_q13, 480, s.fe.state.transform);
        benchmark::DoNotOptimize(s.fe.state.transform[100]);
    }
}
BENCHMARK(BM_StageShapeFrameScalar);

// Starts from the channel sums left by the last warm-up hop and writes to a local array, separate
// from the extractor's blocks.
void BM_StageLogDctLifter(benchmark::State& bench) {
    Stages s;
    int16_t statics[FEATURE_STATIC_COUNT];
    for (auto _ : bench) {
        MelCepstrumCompute(s.fe.state.filterbank, statics);
        benchmark::DoNotOptimize(statics[3]);
    }
}
BENCHMARK(BM_StageLogDctLifter);

// The transform with the power spectrum, as the front end runs it (one pass
// with AVX2), and the SSE2 transform followed by the SSE2 power spectrum.
void BM_StageFftAndPower(benchmark::State& bench) {
    Stages s;
    for (auto _ : bench) {
        FftReal512PowerSpectrum(s.fe.state.transform, s.fe.state.spectrum, s.fe.state.power);
        benchmark::DoNotOptimize(s.fe.state.power[100]);
    }
}
BENCHMARK(BM_StageFftAndPower);

#if KX_HAVE_SSE2
// Calls the two SSE2 kernels by name, whatever the processor could run instead. The order matters:
// the second reads the spectrum that the first has just written.
void BM_StageFftAndPowerSse2(benchmark::State& bench) {
    Stages s;
    for (auto _ : bench) {
        FftReal512ForwardSse2(s.fe.state.transform, s.fe.state.spectrum);
        PowerSpectrumSse2(s.fe.state.spectrum, s.fe.state.power);
        benchmark::DoNotOptimize(s.fe.state.power[100]);
    }
}
BENCHMARK(BM_StageFftAndPowerSse2);

void BM_StageMagnitudesSse2(benchmark::State& bench) {
    Stages s;
    int32_t magnitude[MEL_POWER_BINS];
    for (auto _ : bench) {
        MelMagnitudesSse2(s.fe.state.power, magnitude);
        benchmark::DoNotOptimize(magnitude[10]);
    }
}
BENCHMARK(BM_StageMagnitudesSse2);

void BM_StageShapeFrameSse2(benchmark::State& bench) {
    Stages s;
    for (auto _ : bench) {
        ShapeFrameSse2(s.fe.state.samples, s.fe.state.window_q13, 480, s.fe.state.transform);
        benchmark::DoNotOptimize(s.fe.state.transform[100]);
    }
}
BENCHMARK(BM_StageShapeFrameSse2);
#endif

// The channel sums of the magnitudes alone, portable and AVX2.
void BM_StageFilterbankSumScalar(benchmark::State& bench) {
    Stages s;
    int32_t magnitude[MEL_POWER_BINS];
    // The magnitudes are computed once, outside the loop, so only the summing is timed. The AVX2
    // variant prepares its input with the same scalar kernel, which gives both the same values to
    // add.
    MelMagnitudesScalar(s.fe.state.power, magnitude);
    for (auto _ : bench) {
        MelFilterbankSumScalar(magnitude, s.fe.state.filterbank);
        benchmark::DoNotOptimize(s.fe.state.filterbank[10]);
    }
}
BENCHMARK(BM_StageFilterbankSumScalar);

void BM_StageLogDctLifterScalar(benchmark::State& bench) {
    Stages s;
    int16_t statics[FEATURE_STATIC_COUNT];
    for (auto _ : bench) {
        MelCepstrumComputeScalar(s.fe.state.filterbank, statics);
        benchmark::DoNotOptimize(statics[3]);
    }
}
BENCHMARK(BM_StageLogDctLifterScalar);

#if KX_HAVE_AVX2
void BM_StageFilterbankSumAvx2(benchmark::State& bench) {
    // The surrounding #if only says that the AVX2 code was built; whether this processor can run
    // it is known at run time. Without this check, calling the kernel by name could stop the
    // program with an illegal instruction. It comes before Stages, so a skipped run does no
    // warm-up.
    if (FrontEndAvx2Kernels() == nullptr) {
        bench.SkipWithError("the processor lacks AVX2");
        return;
    }
    Stages s;
    int32_t magnitude[MEL_POWER_BINS];
    MelMagnitudesScalar(s.fe.state.power, magnitude);
    for (auto _ : bench) {
        MelFilterbankSumAvx2(magnitude, s.fe.state.filterbank);
        benchmark::DoNotOptimize(s.fe.state.filterbank[10]);
    }
}
BENCHMARK(BM_StageFilterbankSumAvx2);
#endif

}  // namespace
