// kxvedra scan over one take stored in every way libsndfile writes it:
// integer samples of 8 to 32 bits, float and double, FLAC, OGG, AIFF, other
// rates and channel counts. Lossless forms must give the very detections of
// the 16-bit WAV; lossy ones the same keywords at the same places. Files cut
// short are scanned as far as they go and reported; the reader's rounding
// and clipping of float samples is checked sample by sample.
#include <gtest/gtest.h>
#include <samplerate.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/kxvedra_process.h"
#include "tests/tools/live_process.h"
#include "tests/tools/tools_fixture.h"
#include "tools/kxvedra/audio_input.h"

namespace kxtools {
namespace {

namespace fs = std::filesystem;

struct Format {
    const char* name;
    int format;  // libsndfile's major and sub type
    int rate;
    int channels;
    bool lossless;  // the detections are those of the 16-bit WAV exactly
};

// The take in a format: integer samples are written as 32-bit integers
// (libsndfile shifts them exactly to the file's width), float and double
// ones as the samples over 32768 (exact); other rates go through
// libsamplerate. Every channel holds the same signal.
void WriteTake(const fs::path& path, const std::vector<int16_t>& take, const Format& f) {
    std::vector<float> mono(take.size());
    src_short_to_float_array(take.data(), mono.data(), static_cast<int>(take.size()));
    if (f.rate != 16000) {
        const double ratio = static_cast<double>(f.rate) / 16000.0;
        std::vector<float> out(static_cast<size_t>(static_cast<double>(mono.size()) * ratio) + 16);
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = static_cast<long>(mono.size());
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size());
        data.src_ratio = ratio;
        ASSERT_EQ(src_simple(&data, SRC_SINC_BEST_QUALITY, 1), 0);
        out.resize(static_cast<size_t>(data.output_frames_gen));
        mono = out;
    }
    SF_INFO info{};
    info.samplerate = f.rate;
    info.channels = f.channels;
    info.format = f.format;
    ASSERT_TRUE(sf_format_check(&info)) << f.name;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << f.name << ": " << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(mono.size());
    const int sub = f.format & SF_FORMAT_SUBMASK;
    if (f.rate == 16000 && sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE) {
        std::vector<int> interleaved;
        for (int16_t s : take)
            for (int c = 0; c < f.channels; ++c) interleaved.push_back(static_cast<int>(s) * 65536);
        EXPECT_EQ(sf_writef_int(file, interleaved.data(), frames), frames) << f.name;
    } else {
        std::vector<float> interleaved;
        for (float v : mono)
            for (int c = 0; c < f.channels; ++c) interleaved.push_back(v);
        EXPECT_EQ(sf_writef_float(file, interleaved.data(), frames), frames) << f.name;
    }
    sf_close(file);
}

class AudioFormatsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WriteBytes(TestFolder() / "formats-tritone.bin", TritoneModel());
        take_ = new MultiStream(KeywordPieces({TritoneKeyword()}, {4501, 4502, 4503}));
        WriteWav(TestFolder() / "take.wav", take_->samples, 16000, 1);
    }
    static void TearDownTestSuite() { delete take_; }
    static std::string P(const std::string& name) { return (TestFolder() / name).string(); }
    static ProcessResult Scan(const std::string& file) {
        return RunKxvedra({"scan", "--json", "--model", P("formats-tritone.bin"), file});
    }
    static MultiStream* take_;
};

MultiStream* AudioFormatsTest::take_ = nullptr;

TEST_F(AudioFormatsTest, EveryFormatGivesTheDetectionsOfTheTake) {
    const ProcessResult reference = Scan(P("take.wav"));
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::vector<ScanDetection> expected = DetectionsOf(Lines(reference.out).at(0));
    ASSERT_EQ(expected.size(), take_->keyword_end_s.size()) << reference.out;

    const std::vector<Format> formats = {
        {"wav-u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 16000, 1, false},
        {"wav-16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, true},
        {"wav-24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 16000, 1, true},
        {"wav-32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 16000, 1, true},
        {"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1, true},
        {"wav-double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 16000, 1, true},
        {"wav-float-stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 2, true},
        {"wav-16-six-channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 6, true},
        {"aiff-16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16000, 1, true},
        {"flac-16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1, true},
        {"flac-24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 16000, 1, true},
        {"ogg-vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16000, 1, false},
        {"wav-float-44100", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, false},
        {"wav-double-48000-stereo", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000, 2, false},
        {"flac-16-22050", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1, false},
    };
    for (const Format& f : formats) {
        const std::string extension = (f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC   ? ".flac"
                                      : (f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG  ? ".ogg"
                                      : (f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? ".aiff"
                                                                                          : ".wav";
        const fs::path path = TestFolder() / (std::string("take-") + f.name + extension);
        WriteTake(path, take_->samples, f);
        const ProcessResult run = Scan(path.string());
        ASSERT_EQ(run.status, 0) << f.name << ": " << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << f.name << ": " << run.out;
        const std::vector<ScanDetection> found = DetectionsOf(lines[0]);
        ASSERT_EQ(found.size(), expected.size()) << f.name << ": " << lines[0];
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(found[i].keyword, expected[i].keyword) << f.name << " detection " << i;
            if (f.lossless) {
                EXPECT_EQ(found[i].level, expected[i].level) << f.name << " detection " << i;
                EXPECT_EQ(found[i].time_s, expected[i].time_s) << f.name << " detection " << i;
            } else {
                // Coding noise and resampling move the confidence a little.
                EXPECT_NEAR(found[i].level, expected[i].level, 10) << f.name << " detection " << i;
                EXPECT_NEAR(found[i].time_s, expected[i].time_s, 0.1) << f.name << " detection " << i;
            }
        }
        const bool converted = f.rate != 16000 || f.channels != 1;
        EXPECT_EQ(run.err.find("converted to 16 kHz mono") != std::string::npos, converted)
            << f.name << ": " << run.err;
    }
}

std::vector<char> FileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteCut(const fs::path& from, const fs::path& to, size_t keep) {
    const std::vector<char> bytes = FileBytes(from);
    ASSERT_LT(keep, bytes.size());
    WriteBytes(to, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(keep)));
}

// A recording that ends early is a damaged file: scan says so by name and
// exits 1, after reporting what the part that is there holds.
TEST_F(AudioFormatsTest, ATruncatedFileIsScannedAsFarAsItGoesAndReported) {
    const fs::path wav = TestFolder() / "take.wav";
    const fs::path flac = TestFolder() / "take-cut-source.flac";
    WriteTake(flac, take_->samples, {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1, true});
    // The first two pieces of 5 s and a little of the third; an odd byte
    // count leaves half a sample.
    const size_t keep_wav = 44 + 2 * (5 * 16000 + 8000) + 1;
    WriteCut(wav, TestFolder() / "cut.wav", keep_wav);
    WriteCut(flac, TestFolder() / "cut.flac", FileBytes(flac).size() * 2 / 3);
    // A streaming FLAC encoder leaves the total sample count 0 (unknown):
    // then only the decoder's failure tells that the file is cut.
    std::vector<char> unknown = FileBytes(flac);
    ASSERT_EQ(std::string(unknown.data(), 4), "fLaC");
    unknown[21] = static_cast<char>(unknown[21] & 0xF0);
    for (size_t at = 22; at < 26; ++at) unknown[at] = 0;
    WriteBytes(TestFolder() / "cut-unknown.flac",
               std::vector<uint8_t>(unknown.begin(), unknown.begin() + static_cast<long>(unknown.size() * 2 / 3)));
    struct Case {
        std::string file;
        std::vector<std::string> args;
        std::string stdin_path;
        std::string message;
        size_t detections;
    };
    const std::string model = P("formats-tritone.bin");
    const std::vector<Case> cases = {
        {P("cut.wav"),
         {"scan", "--json", "--model", model, P("cut.wav")},
         "",
         P("cut.wav") + ": truncated: the header announces 15.00 s, the file holds 5.50 s",
         1},
        {"-",
         {"scan", "--json", "--model", model, "-"},
         P("cut.wav"),
         "-: truncated: the header announces 15.00 s, the file holds 5.50 s",
         1},
        {P("cut.flac"),
         {"scan", "--json", "--model", model, P("cut.flac")},
         "",
         P("cut.flac") + ": truncated: the header announces 15.00 s, the file holds ",
         1},
        {P("cut-unknown.flac"),
         {"scan", "--json", "--model", model, P("cut-unknown.flac")},
         "",
         P("cut-unknown.flac") + ": ",
         1},
    };
    for (const Case& c : cases) {
        const ProcessResult run = RunKxvedra(c.args, c.stdin_path);
        EXPECT_EQ(run.status, 1) << c.file << ": " << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.file << ": " << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_FALSE(lines.empty()) << c.file;
        const std::vector<ScanDetection> found = DetectionsOf(lines.back());
        EXPECT_GE(found.size(), c.detections) << c.file << ": " << lines.back();
        EXPECT_LE(found.size(), 2u) << c.file << ": " << lines.back();
    }

    // Through a pipe the header's length is all there is to go by.
    {
        const std::vector<char> cut = FileBytes(TestFolder() / "cut.wav");
        LiveProcess scan(KXVEDRA_PROGRAM, {"scan", "--json", "--model", model, "-"});
        ASSERT_TRUE(scan.Write(cut.data(), cut.size()));
        scan.CloseInput();
        std::vector<std::string> lines;
        while (const std::optional<std::string> line = scan.ReadLine(std::chrono::seconds(60))) lines.push_back(*line);
        EXPECT_EQ(scan.Wait(), 1);
        EXPECT_NE(scan.Errors().find("-: truncated: the header announces 15.00 s, the file holds 5.50 s"),
                  std::string::npos)
            << scan.Errors();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(DetectionsOf(lines.back()).size(), 1u) << lines.back();
    }

    // A streaming writer that does not know the length writes a placeholder
    // size; such a file is read to its end without a complaint.
    std::vector<char> placeholder = FileBytes(wav);
    for (size_t at : {size_t{4}, size_t{40}})
        for (size_t b = 0; b < 4; ++b) placeholder[at + b] = static_cast<char>(0xFF);
    WriteBytes(TestFolder() / "placeholder.wav", std::vector<uint8_t>(placeholder.begin(), placeholder.end()));
    const ProcessResult streamed = Scan(P("placeholder.wav"));
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.err, "");
    EXPECT_EQ(DetectionsOf(Lines(streamed.out).at(0)).size(), 3u) << streamed.out;
}

// Float samples are at full scale: 0.5 is half of 32768; values beyond
// full scale clip instead of wrapping, and a NaN is silence.
TEST(AudioInput, FloatSamplesAreRoundedAndClipped) {
    const std::vector<float> written = {0.5f,  -0.5f, 1.0f, -1.0f,  1.5f,
                                        -2.0f, 1e30f, 0.0f, -1e-6f, std::numeric_limits<float>::quiet_NaN()};
    const std::vector<int16_t> expected = {16384, -16384, 32767, -32768, 32767, -32768, 32767, 0, 0, 0};
    for (const int sub : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        const fs::path path = TestFolder() / (sub == SF_FORMAT_FLOAT ? "values-float.wav" : "values-double.wav");
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | sub;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(sf_write_float(file, written.data(), static_cast<sf_count_t>(written.size())),
                  static_cast<sf_count_t>(written.size()));
        sf_close(file);
        std::vector<int16_t> samples;
        std::string note, error;
        ASSERT_TRUE(kxvedra::ReadWholeAudio(path.string(), &samples, &note, &error)) << error;
        EXPECT_EQ(samples, expected) << path;
        EXPECT_EQ(note, "");
    }
}

}  // namespace
}  // namespace kxtools
