#include "tests/normaliser/speech_frames.h"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>

#include "engine/feature_extractor.h"

namespace normaliser_test {

namespace {

// 16 kHz mono samples of a sound file; empty when unreadable or of another format.
std::vector<int16_t> ReadMono16k(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<int16_t> samples;
    if (info.samplerate == 16000 && info.channels == 1) {
        samples.resize(static_cast<size_t>(info.frames));
        const sf_count_t got = sf_read_short(file, samples.data(), info.frames);
        samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    }
    sf_close(file);
    return samples;
}

} // namespace

std::vector<Frame> FrontEndFrames(const std::vector<int16_t>& samples)
{
    const FeatureConfig config = FeatureStandardConfig();
    uint32_t bytes = 0;
    FeatureGetBufferSize(&config, &bytes);
    std::vector<uint64_t> buffer(bytes / 8 + 1);
    FeatureExtractor fe{};
    FeatureInit(&fe, &config, buffer.data(), bytes);
    std::vector<Frame> out;
    for (size_t pos = 0; pos + 160 <= samples.size(); pos += 160) {
        const int16_t* v = nullptr;
        if (FeatureProcess(&fe, samples.data() + pos, &v) == FEATURE_OK) {
            Frame f{};
            std::copy(v, v + FEATURE_DIMENSION, f.begin());
            out.push_back(f);
        }
    }
    return out;
}

std::vector<SpeechStream> SharedSpeechStreams(int per_folder, std::string* missing)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(KX_SHARED_DIR) / "data" / "wake-words";
    std::vector<SpeechStream> out;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        *missing = root.string();
        return out;
    }
    std::vector<fs::path> files{root / "multiple_keywords.wav"};
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(root, ec))
        if (entry.is_directory())
            folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file() && entry.path().extension() == ".wav")
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        found.resize(std::min(found.size(), static_cast<size_t>(per_folder)));
        files.insert(files.end(), found.begin(), found.end());
    }
    for (const fs::path& file : files) {
        const std::vector<int16_t> samples = ReadMono16k(file.string());
        if (!samples.empty())
            out.push_back({fs::relative(file, root, ec).string(), FrontEndFrames(samples)});
    }
    return out;
}

} // namespace normaliser_test
