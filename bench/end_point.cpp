// End-point detection per second of audio: the detector's two passes and the
// segment extraction that verification and training run on every recording.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/sample_buffer.h"
#include "training/end_point_detector.h"
#include "training/speech_segments.h"

namespace {

constexpr int kSampleRate = 16000;

// A deterministic stand-in for an enrollment stream: quiet noise with a
// voiced, word-long burst (harmonics of 140 Hz under an envelope) every 1.5 s.
std::vector<int16_t> Recording(int seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds) * kSampleRate);
    uint32_t state = 12345;
    const double pi = 3.14159265358979323846;
    for (size_t n = 0; n < samples.size(); ++n) {
        state = state * 1664525u + 1013904223u;
        double v = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 200.0;
        const double t = static_cast<double>(n % 24000) / kSampleRate;  // position within 1.5 s
        if (t > 0.4 && t < 1.0) {
            const double envelope = std::sin(pi * (t - 0.4) / 0.6);
            for (int h = 1; h <= 8; ++h) {
                v += envelope * 3000.0 / h * std::sin(2 * pi * 140.0 * h * static_cast<double>(n) / kSampleRate);
            }
        }
        samples[n] = static_cast<int16_t>(std::lround(v));
    }
    return samples;
}

void BM_EndPointDetector(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const std::vector<int16_t> samples = Recording(seconds);
    const EndPointParams params = kx::LoadEndPointParams();
    int64_t segments = 0;
    for (auto _ : state) {
        kx::EndPointDetector detector;
        detector.Configure(params);
        detector.RunBatch(samples.data(), static_cast<uint32_t>(samples.size()), kx::kEndPointFrameLength);
        detector.Finish();
        int32_t begin = 0;
        int32_t end = 0;
        float snr = 0.0f;
        while (detector.NextSegment(&begin, &end, &snr) == kx::EndPointSegmentStatus::Segment) {
            ++segments;
        }
        benchmark::DoNotOptimize(segments);
    }
    // Reported as a rate: seconds of audio processed per second of run time.
    state.counters["audio_s"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["segments"] =
        benchmark::Counter(static_cast<double>(segments) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EndPointDetector)->Arg(3)->Arg(45)->Arg(600)->Unit(benchmark::kMicrosecond);

void BM_ExtractSpeechSegments(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const std::vector<int16_t> samples = Recording(seconds);
    const kx::SampleBuffer recording(samples.data(), static_cast<uint32_t>(samples.size()));
    const EndPointParams params = kx::LoadEndPointParams();
    for (auto _ : state) {
        kx::BlockVector<kx::SpeechSegment> segments =
            kx::ExtractSpeechSegments(recording, params, kx::kSpeechSegmentPaddingFrames);
        benchmark::DoNotOptimize(segments.Data());
    }
    state.counters["audio_s"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractSpeechSegments)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
