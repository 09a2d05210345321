// A small base model from people's recordings (shared data): a few dozen
// "computer" positives against other wake phrases, detected by the engine on
// held-out files at the default sensitivity. It reads ../shared/data and skips
// naming that folder when it is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/build_model.h"
#include "engine/voice_wakeup_detector.h"
#include "engine/voice_wakeup_engine.h"
#include "tests/support/sound_file.h"

namespace {

namespace fs = std::filesystem;

const std::string kWakeWords = std::string(KX_SHARED_DIR) + "/data/wake-words";

// Returns the files at positions first up to but not including end, in name order. Directory
// iteration has no specified order, so without the sort the training, calibration and evaluation
// ranges could overlap or change between machines. A folder with fewer files gives a shorter or
// empty list.
std::vector<kxbuild::Recording> Files(const std::string& folder, size_t first, size_t end) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kWakeWords + "/" + folder)) {
        if (e.path().extension() == ".wav") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<kxbuild::Recording> out;
    for (size_t i = first; i < std::min(end, names.size()); ++i) {
        std::string error;
        const std::string path = kWakeWords + "/" + folder + "/" + names[i];
        kxbuild::Recording r{path, kxtest::ReadMono16k(path, &error)};
        EXPECT_TRUE(error.empty()) << error;
        out.push_back(std::move(r));
    }
    return out;
}

// Plays a recording in blocks of 160 samples, 10 ms at 16 kHz, and stops at the first detection; a
// tail shorter than a block is dropped. Each call has its own detector, so nothing carries over
// between recordings. A failed Initialize also returns false, which the false alarm count cannot
// tell from a quiet run, but the minimum of detections can.
bool Detected(const std::vector<uint8_t>& model, const std::vector<int16_t>& samples) {
    VoiceWakeupDetector detector;
    VoiceWakeupInitParams params;
    params.model = model.data();
    params.model_size = static_cast<uint32_t>(model.size());
    if (detector.Initialize(params) != kDetectorOk) return false;
    for (size_t i = 0; i + 160 <= samples.size(); i += 160) {
        detector.Process(samples.data() + i, 160);
        if (detector.engine()->state == kDetectionDetected) return true;
        // A rejection ends one attempt only; rearming lets a keyword later in the same recording
        // still be found.
        if (detector.engine()->state == kDetectionRejected) detector.Rearm();
    }
    return false;
}

TEST(RealRecordings, ASmallComputerModelDetectsHeldOutSpeakersAndNotOtherPhrases) {
    if (!fs::is_directory(kWakeWords + "/computer")) {
        GTEST_SKIP() << "shared recordings not found: " << kWakeWords << " (set KX_SHARED_DIR)";
    }
    kxbuild::BuildInputs in{.phrase = "computer", .locale = "en-US"};
    in.positives = Files("computer", 0, 40);
    in.calibration_positives = Files("computer", 150, 160);
    for (const char* other : {"jarvis", "snowboy", "smart_mirror", "view_glass"}) {
        // Positions 0 to 7 train and 30 to 39 calibrate, which gives 32 and 40 recordings over the
        // four phrases. The evaluation below takes 50 to 59, so the three sets stay apart.
        for (kxbuild::Recording& r : Files(other, 0, 8)) in.negatives.push_back(std::move(r));
        for (kxbuild::Recording& r : Files(other, 30, 40)) in.calibration_negatives.push_back(std::move(r));
    }
    kxbuild::BuildOptions options;
    options.state_components = 4;
    options.background_components = 8;
    options.enrolled_speakers = 2;
    options.impostors_per_speaker = 4;
    const kxbuild::BuiltModel model = kxbuild::BuildBaseModel(in, options);

    // Evaluation files: never trained or calibrated on.
    int detected = 0;
    // Positions 190 to 199 lie beyond the training range, 0 to 39, and the calibration range, 150
    // to 159. Changing any of these ranges must keep them disjoint.
    const std::vector<kxbuild::Recording> positives = Files("computer", 190, 200);
    for (const kxbuild::Recording& r : positives) detected += Detected(model.model, r.samples);
    EXPECT_GE(detected, 8) << "of " << positives.size() << " held-out speakers";
    int false_alarms = 0;
    for (const char* other : {"smart_mirror", "view_glass"}) {
        for (const kxbuild::Recording& r : Files(other, 50, 60)) false_alarms += Detected(model.model, r.samples);
    }
    EXPECT_LE(false_alarms, 1) << "in 20 recordings of other phrases";
}

}  // namespace
