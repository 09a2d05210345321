// The detector over a fixed number of 10 ms blocks, for counting the
// instructions a block takes (scripts/test-arm64.sh counts them under qemu,
// once for the NEON build and once for the portable one).
//
//   block_instructions write <folder>                 trains the model, writes model.bin and stream.raw
//   block_instructions run <folder> <blocks> <flags>  processes that many blocks, prints a digest
//
// The model and the stream are the engine benchmark's (MakeEngineBenchModel:
// 3 keywords of 20 states with 4 rows each, two trained users on the first;
// 5 s of synthetic speech with the first keyword at 2.5 s), the stream
// started again from the top (the detector re-initialised) when it runs
// out. The digest folds every Process status, the levels and the live
// score of keyword 0, so builds with different kernels must print the same
// one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/voice_wakeup_detector.h"
#include "engine/voice_wakeup_engine.h"
#include "tests/support/engine_bench_model.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Write(const std::string& folder) {
    const kxtest::EngineBenchModel m = kxtest::MakeEngineBenchModel();
    const std::vector<uint8_t>& blob = m.blob;
    const std::vector<int16_t>& samples = m.stream;
    if (!WriteFile(folder + "/model.bin", blob.data(), blob.size()) ||
        !WriteFile(folder + "/stream.raw", samples.data(), samples.size() * sizeof(int16_t))) {
        std::fprintf(stderr, "block_instructions: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}

int Run(const std::string& folder, long blocks, uint8_t flags) {
    const std::vector<uint8_t> blob = ReadFile(folder + "/model.bin");
    const std::vector<uint8_t> raw = ReadFile(folder + "/stream.raw");
    std::vector<int16_t> samples(raw.size() / sizeof(int16_t));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    const size_t stream_blocks = samples.size() / 160;
    if (blob.empty() || stream_blocks == 0) {
        std::fprintf(stderr, "block_instructions: no model.bin or stream.raw in %s (run write first)\n",
                     folder.c_str());
        return 1;
    }
    VoiceWakeupInitParams params;
    params.model = blob.data();
    params.model_size = static_cast<uint32_t>(blob.size());
    params.flags = flags;
    VoiceWakeupDetector detector;
    if (detector.Initialize(params) != kDetectorOk) {
        std::fprintf(stderr, "block_instructions: the detector refuses the model\n");
        return 1;
    }
    uint64_t digest = 1469598103934665603u;
    const auto fold = [&digest](int64_t v) { digest = (digest ^ static_cast<uint64_t>(v)) * 1099511628211u; };
    size_t block = 0;
    for (long n = 0; n < blocks; ++n) {
        if (block == stream_blocks) {
            detector.Initialize(params);
            block = 0;
        }
        fold(detector.Process(samples.data() + 160 * block, 160));
        const VoiceWakeupResult& result = detector.GetResult();
        for (uint16_t i = 0; i < result.level_count; ++i) fold(result.levels[i]);
        fold(detector.engine()->search.hypotheses[0].score);
        ++block;
    }
    std::printf("%ld blocks, digest %016llx\n", blocks, static_cast<unsigned long long>(digest));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 3) return Write(argv[2]);
    if (mode == "run" && argc == 5) return Run(argv[2], std::atol(argv[3]), static_cast<uint8_t>(std::atoi(argv[4])));
    std::fprintf(stderr, "usage: block_instructions write <folder> | run <folder> <blocks> <flags>\n");
    return 2;
}
