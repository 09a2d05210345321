// Enrollment and verification as the adapter runs them: sml_create_user_model
// on five 2 s recordings, and sml_verify_user_recording on one 3 s recording,
// with a keyword model that really detects its keyword. Plus the stages of
// the enrollment, to show where its time goes. (The consistency check prints
// its var_score lines on every enrollment; filter them out of the output.)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/block_vector.h"
#include "common/sample_buffer.h"
#include "model/sound_model.h"
#include "sml/sml.h"
#include "tests/training/enrollment_model.h"
#include "training/end_point_detector.h"
#include "training/mixture_adapter.h"
#include "training/noise_augmentation.h"
#include "training/recording_scan.h"
#include "training/user_model_training.h"

namespace {

// Audio and model bytes shared by the benchmarks below. Data() hands them out const, so a
// benchmark that needs mutable storage for the sml_ calls copies them before its timed loop.
struct Fixture {
    std::vector<uint8_t> model;
    std::vector<std::vector<int16_t>> enrollment;  // five 2 s recordings
    std::vector<int16_t> verification;             // one 3 s recording

    Fixture() {
        model = kxtest::BuildModel(kxtest::EnrollmentModelSpec());
        // The last argument runs from 10 to 14 here and is 50 for the verification recording, so
        // no two recordings are built from the same arguments.
        for (uint32_t i = 0; i < 5; ++i) enrollment.push_back(kxtest::EnrollmentRecording(kxtest::LowVoice(), 10 + i));
        verification = kxtest::EnrollmentRecording(kxtest::LowVoice(), 50, 3000.0);
    }
};

// The fixture is built on the first call and kept for the whole process. Call this before a timed
// loop, or the first iteration would also pay for building the model and the audio.
const Fixture& Data() {
    static const Fixture fixture;
    return fixture;
}

void BM_CreateUserModel(benchmark::State& state) {
    const Fixture& data = Data();
    std::vector<uint8_t> blob = data.model;
    const SmlModelBlob in{blob.data(), uint32_t(blob.size())};
    // The records borrow these samples, so audio must stay alive and must not be resized until the
    // loop ends.
    std::vector<std::vector<int16_t>> audio = data.enrollment;
    std::vector<SmlRecording> records;
    for (auto& r : audio) records.push_back({r.data(), uint32_t(r.size())});
    std::vector<const SmlRecording*> pointers;
    // Addresses are taken only after records is complete, because a push_back that reallocates
    // would leave earlier pointers dangling.
    for (auto& r : records) pointers.push_back(&r);
    uint32_t size = 0;
    // The size query has to come first: its answer sizes the output buffer and is also the length
    // stated in result.
    if (sml_get_user_model_size(&in, "tritone", "KXUSER", &size) != SML_STATUS_SUCCESS) {
        state.SkipWithError("size query failed");
        return;
    }
    std::vector<uint8_t> out(size);
    // The iterations write into the same buffer, so its allocation is not part of the measured
    // time.
    SmlModelBlob result{out.data(), size};
    int16_t level = 0;
    for (auto _ : state) {
        const SmlStatus status =
            sml_create_user_model(&in, "tritone", "KXUSER", nullptr, 5, pointers.data(), &result, &level);
        // SkipWithError does not leave a range-for loop by itself, so the return is needed to stop
        // iterating.
        if (status != SML_STATUS_SUCCESS) {
            state.SkipWithError("training failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Reports the level from the last iteration, so a change in the training result shows up next
    // to the timing.
    state.counters["level"] = level;
}
BENCHMARK(BM_CreateUserModel)->Unit(benchmark::kMillisecond);

void BM_VerifyUserRecording(benchmark::State& state) {
    const Fixture& data = Data();
    std::vector<uint8_t> blob = data.model;
    const SmlModelBlob in{blob.data(), uint32_t(blob.size())};
    std::vector<int16_t> samples = data.verification;
    const SmlRecording recording{samples.data(), uint32_t(samples.size())};
    int16_t level = 0;
    for (auto _ : state) {
        if (sml_verify_user_recording(&in, "tritone", nullptr, &recording, &level) != SML_STATUS_SUCCESS) {
            state.SkipWithError("verification failed");
            return;
        }
    }
    state.counters["level"] = level;
}
BENCHMARK(BM_VerifyUserRecording)->Unit(benchmark::kMillisecond);

// ---- stages of the enrollment ---------------------------------------------

kx::BlockVector<kx::SampleBuffer> FullRecordings() {
    kx::BlockVector<kx::SampleBuffer> full;
    for (const auto& r : Data().enrollment) full.PushBack(kx::SampleBuffer(r.data(), uint32_t(r.size())));
    return full;
}

// Parsing the model, wrapping the samples and loading the parameters happen before the loop; only
// the cutting and the lifetime of its output list are timed.
void BM_StageCutRecordings(benchmark::State& state) {
    SoundModel model;
    model.Parse(Data().model.data(), uint32_t(Data().model.size()));
    const kx::BlockVector<kx::SampleBuffer> full = FullRecordings();
    const EndPointParams params = kx::LoadEndPointParams();
    for (auto _ : state) {
        kx::BlockVector<kx::SampleBuffer> cut;
        kx::CutTrainingRecordings(model, "tritone", params, full, &cut);
        benchmark::DoNotOptimize(cut.Data());
    }
}
BENCHMARK(BM_StageCutRecordings)->Unit(benchmark::kMillisecond);

void BM_StageAugmentAndAdapt(benchmark::State& state) {
    SoundModel model;
    model.Parse(Data().model.data(), uint32_t(Data().model.size()));
    model.AddUser("KXUSER");
    // The user is added before the pair that names it, and the pair before its mixtures are read
    // below.
    model.AddPair("tritone", "KXUSER");
    const kx::BlockVector<kx::SampleBuffer> full = FullRecordings();
    kx::GaussianMixture first, second;
    model.GetPairMixtures("tritone", "KXUSER", &first, &second);
    for (auto _ : state) {
        kx::BlockVector<kx::SampleBuffer> noisy;
        // Works on the full recordings rather than on the output of the cutting stage, so the
        // stage times need not add up to BM_CreateUserModel.
        kx::AugmentRecordings(kx::kTrainingNoiseSet, full, &noisy);
        // New adapters are loaded in each iteration, so adaptation starts again from first and
        // second instead of building on the previous result.
        kx::MixtureAdapter u(0.0f), v(0.0f);
        u.Load(first);
        v.Load(second);
        for (const kx::SampleBuffer& r : noisy) kx::AccumulateRecording(u, v, r);
        u.Adapt(1.0f);
        v.Adapt(-0.001f);
        benchmark::DoNotOptimize(u.Store().means.data());
    }
}
BENCHMARK(BM_StageAugmentAndAdapt)->Unit(benchmark::kMillisecond);

// Scans one of the five enrollment recordings, so this time is per recording, while the two stages
// above handle all five in an iteration.
void BM_StageScanWithUser(benchmark::State& state) {
    SoundModel model;
    model.Parse(Data().model.data(), uint32_t(Data().model.size()));
    model.AddUser("KXUSER");
    model.AddPair("tritone", "KXUSER");
    const kx::SampleBuffer recording(Data().enrollment[0].data(), uint32_t(Data().enrollment[0].size()));
    for (auto _ : state) {
        int16_t level = 0;
        float score = 0.0f;
        int32_t end = 0;
        kx::ScanRecording(kx::kScanKeywordAndUser, model, recording, "tritone", "KXUSER", &level, &score, &end);
        benchmark::DoNotOptimize(level);
    }
}
BENCHMARK(BM_StageScanWithUser)->Unit(benchmark::kMillisecond);

}  // namespace
