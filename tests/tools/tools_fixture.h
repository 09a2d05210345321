// What the kxvedra tests share: a temporary folder per test program, sound
// files written through libsndfile, synthetic keyword models trained once
// per program by the test keyword trainer, streams with several keyword
// occurrences at known places, and the detections read back from scan's
// JSON lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/keyword_trainer.h"
#include "tests/support/synthetic_audio.h"

namespace kxtools {

// A folder of this test program, removed at exit.
const std::filesystem::path& TestFolder();

// Writes 16-bit PCM WAV; `interleaved` holds `channels` samples per frame.
void WriteWav(const std::filesystem::path& path, const std::vector<int16_t>& interleaved, int rate, int channels);
// Raw 16-bit little-endian samples, as scan reads them on standard input.
void WriteRaw(const std::filesystem::path& path, const std::vector<int16_t>& samples);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// 16 kHz mono resampled to `rate` (libsamplerate's best converter) and
// spread over two channels, the second at half the level.
std::vector<int16_t> StereoAt(const std::vector<int16_t>& samples, int rate);

// "tritone" (synthetic keyword seed 1) with trained users "low" and "high";
// the same keyword without users; "quartett" (seed 2) without users; the
// merge of the two plain models; and the merge of "tritone" with its users
// and "quartett" (the users trained for "tritone" only).
const kxtest::TrainedModel& TritoneWithUsers();
const std::vector<uint8_t>& TritoneModel();
const std::vector<uint8_t>& QuartettModel();
const std::vector<uint8_t>& TwoKeywordModel();
const std::vector<uint8_t>& TwoKeywordModelWithTritoneUsers();
kxtest::SyntheticKeyword TritoneKeyword();
kxtest::SyntheticKeyword QuartettKeyword();

// A base model store of one language folder, en-US (LANGID 0x0409): "tritone"
// without users as KEYWORDID 5, its config's levels keyword-only 69, user
// recording 41, keyword 60, user 55, and no calibration table. Made once
// per test program.
const std::filesystem::path& TritoneStore();
// The same en-US folder and a de-DE one (LANGID 0x0407): "quartett" (trained
// on the three voices) without users as KEYWORDID 6, with the same levels.
// Made once per test program.
const std::filesystem::path& TwoLanguageStore();

// 5 s pieces with the keyword at 2.5 s, one per seed, end to end.
struct MultiStream {
    std::vector<int16_t> samples;
    std::vector<double> keyword_begin_s;  // where each occurrence starts
    std::vector<double> keyword_end_s;    // and ends
};
MultiStream KeywordPieces(const std::vector<kxtest::SyntheticKeyword>& keywords, const std::vector<uint32_t>& seeds,
                          const kxtest::Voice& voice = kxtest::DefaultVoice());

struct ScanDetection {
    std::string keyword;
    int level = 0;        // the peak level
    double time_s = 0.0;  // when the detector fired
    double start_s = 0.0, end_s = 0.0;
    std::string user;  // empty without user verification
    int user_level = 0;
};

// The detections of one JSON line of scan; fails the test when the line
// does not have the documented shape.
std::vector<ScanDetection> DetectionsOf(const std::string& json_line);

// A detection as scan and listen write it: the JSON object
// `{"keyword": ..., "level": ..., "time_s": ..., "start_s": ..., "end_s": ...}`
// (with "user" and "user_level" when it has a user), and the readable line
// after the file's or device's name, `: 3.53 s  "tritone"  2.50-3.12 s  level 99`.
std::string DetectionJsonText(const ScanDetection& detection);
std::string DetectionReadableText(const ScanDetection& detection);

}  // namespace kxtools
