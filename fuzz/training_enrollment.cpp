// Enrollment on any audio and any end-point settings: keyword end position,
// recording verification and user model training with a real keyword model
// (the test-support trainer's), and the consistency check with any
// percentiles and seed count. Every call must return a status and write only
// its own outputs.
//
// Input: byte 0 selects (bit 0) caller end-point settings, taken from the
// next 56 bytes, and (bits 1-2) how many recordings (1-3) the rest is cut
// into; the rest is 16-bit little-endian audio, at most 1.5 s per recording.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sml/sml.h"
#include "tests/training/enrollment_model.h"
#include "training/recording_consistency.h"
#include "training/training_feature_stream.h"

namespace {

constexpr size_t kMaxSamplesPerRecording = 24000;

const std::vector<uint8_t>& Model() {
    static const std::vector<uint8_t> model = kxtest::BuildModel(kxtest::EnrollmentModelSpec());
    return model;
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_training_enrollment: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    size_t at = 1;
    EndPointParams params{};
    const EndPointParams* settings = nullptr;
    if ((control & 1) != 0) {
        if (size < at + sizeof params) return 0;
        std::memcpy(&params, data + at, sizeof params);
        at += sizeof params;
        settings = &params;
    }
    const size_t recordingCount = 1 + ((control >> 1) & 3) % 3;
    const size_t samples = (size - at) / 2;
    if (samples == 0) return 0;
    std::vector<int16_t> audio(samples);
    std::memcpy(audio.data(), data + at, samples * 2);

    std::vector<uint8_t> model = Model();
    const std::vector<uint8_t> original = model;
    const SmlModelBlob blob{model.data(), uint32_t(model.size())};

    // The recordings: equal shares of the audio, each at most 1.5 s.
    std::vector<SmlRecording> recordings;
    const size_t share = samples / recordingCount;
    for (size_t r = 0; r < recordingCount; ++r) {
        const size_t count = share < kMaxSamplesPerRecording ? share : kMaxSamplesPerRecording;
        recordings.push_back({audio.data() + r * share, uint32_t(count != 0 ? count : 1)});
    }

    int32_t position = -12345;
    const SmlStatus endStatus = sml_get_keyword_end_position(&blob, "tritone", &recordings[0], &position);
    Check(endStatus != SML_STATUS_SUCCESS ||
              (position >= 0 && position % 160 == 0 && uint32_t(position) <= recordings[0].count),
          "end position outside the recording");
    Check(endStatus == SML_STATUS_SUCCESS || position == -12345, "end position written on failure");

    int16_t level = -12345;
    const SmlStatus verifyStatus = sml_verify_user_recording(&blob, "tritone", settings, &recordings[0], &level);
    Check(verifyStatus != SML_STATUS_SUCCESS || (level >= 0 && level <= 255), "level out of range");
    Check(verifyStatus == SML_STATUS_SUCCESS || level == -12345, "level written on failure");

    uint32_t outSize = 0;
    Check(sml_get_user_model_size(&blob, "tritone", "KXUSER", &outSize) == SML_STATUS_SUCCESS, "size query");
    std::vector<uint8_t> out(outSize, 0xAB);
    SmlModelBlob result{out.data(), outSize};
    std::vector<const SmlRecording*> pointers;
    for (const SmlRecording& r : recordings) pointers.push_back(&r);
    int16_t average = -12345;
    const SmlStatus trainStatus = sml_create_user_model(&blob, "tritone", "KXUSER", settings, uint32_t(pointers.size()),
                                                        pointers.data(), &result, &average);
    if (trainStatus == SML_STATUS_SUCCESS) {
        SmlModelBlob check{out.data(), outSize};
        SmlModelInfo info{};
        Check(sml_get_model_info(&check, &info) == SML_STATUS_SUCCESS, "trained model does not parse");
        sml_release_model_info(&info);
    } else {
        Check(average == -12345, "average level written on failure");
        for (uint8_t b : out) Check(b == 0xAB, "output written on failure");
    }
    Check(model == original, "the caller's model changed");

    // The consistency check over the recordings' raw features, with the
    // percentiles and seed count taken from the audio's first bytes.
    kx::BlockVector<kx::FeatureMatrix> features;
    for (const SmlRecording& r : recordings)
        features.PushBack(kx::CollectRecordingFeatures(kx::SampleBuffer(r.samples, r.count), kx::kFeatureStreamRaw));
    const kx::ConsistencyParams consistency{int8_t(data[size - 1]), int8_t(data[size / 2]) * 2,
                                            int8_t(data[size / 3]) % 4, 0.18f};
    kx::CheckRecordingConsistency(features, consistency);
    return 0;
}
