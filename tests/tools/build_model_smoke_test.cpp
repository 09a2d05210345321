// The CI smoke test of the model builder: kxvedra build-model on a few of the
// shared recordings, then the model is checked the whole way down: it
// parses, the module lists it in its capabilities and arms it, and
// kxvedra scan detects the keyword in a training recording with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sml/sml.h"
#include "tests/arming/adapter_session.h"
#include "tests/tools/kxvedra_process.h"
#include "tests/tools/tools_fixture.h"

namespace kxtools {
namespace {

namespace fs = std::filesystem;

const fs::path kWakeWords = fs::path(KX_SHARED_DIR) / "data" / "wake-words";

// Returns up to count recordings of the folder, the first ones by path. The listing order of a
// directory is unspecified, so the cut comes after the sort; otherwise the chosen recordings could
// differ between machines. A missing folder makes directory_iterator throw, which is why the test
// checks the folders first.
std::vector<fs::path> SortedWavs(const fs::path& folder, size_t count) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    // The list is only shortened here: resize on a shorter one would pad it with empty paths.
    if (files.size() > count) files.resize(count);
    return files;
}

// A list file for --positives @LIST, its entries relative to its folder
// where they can be.
fs::path WriteList(const fs::path& list, const std::vector<fs::path>& files) {
    std::ofstream out(list);
    // The heading and the blank line after each entry are there for the list reader to skip; had
    // it taken one for a recording, the counts of 12 and 8 checked in the test would not come out.
    out << "# recordings for the smoke test\n";
    for (const fs::path& file : files) out << fs::relative(file, list.parent_path()).string() << "\n\n";
    return list;
}

class BuildModelSmoke : public kxarming::AdapterSession {};

TEST_F(BuildModelSmoke, BuildsAModelThatParsesArmsAndDetects) {
    // Absent folders skip the test, while folders that are there but hold too few recordings fail
    // it at the size checks below.
    if (!fs::is_directory(kWakeWords / "computer") || !fs::is_directory(kWakeWords / "jarvis") ||
        !fs::is_directory(kWakeWords / "snowboy"))
        GTEST_SKIP() << "the shared recordings are not in " << (fs::path(KX_SHARED_DIR) / "data").string();
    const std::vector<fs::path> positives = SortedWavs(kWakeWords / "computer", 12);
    std::vector<fs::path> negatives = SortedWavs(kWakeWords / "jarvis", 4);
    // Four recordings of each of two other words make the 8 negatives.
    for (const fs::path& file : SortedWavs(kWakeWords / "snowboy", 4)) negatives.push_back(file);
    ASSERT_EQ(positives.size(), 12u);
    ASSERT_EQ(negatives.size(), 8u);

    const fs::path lists = folder_ / "lists";
    fs::create_directories(lists);
    // The model is built straight into the root of the fixture's store, so the module can find it
    // there later without a copy.
    const ProcessResult built =
        RunKxvedra({"build-model", "--json", "--phrase", "computer", "--locale", "en-US", "--out",
                    store_.root().string(), "--positives", "@" + WriteList(lists / "positives.txt", positives).string(),
                    "--negatives", "@" + WriteList(lists / "negatives.txt", negatives).string()});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::vector<std::string> lines = Lines(built.out);
    ASSERT_EQ(lines.size(), 1u) << built.out;
    std::smatch match;
    // Group 1 is the path and group 2 the size in bytes. The raw string needs its own delimiter,
    // re, because the pattern contains a closing parenthesis followed by a quote, which would end
    // a plain one. The path group stops at the first quote.
    ASSERT_TRUE(
        std::regex_search(lines[0], match, std::regex(R"re("model_path": "([^"]*)", .*"model_bytes": ([0-9]+))re")))
        << lines[0];
    const fs::path model_path = match[1].str();
    EXPECT_EQ(model_path.parent_path(), store_.root() / "en-US");
    EXPECT_TRUE(fs::is_regular_file(store_.root() / "en-US" / "config"));
    ASSERT_TRUE(fs::is_regular_file(model_path));
    EXPECT_EQ(fs::file_size(model_path), std::stoull(match[2].str()));
    EXPECT_NE(lines[0].find("\"positives\": 12, \"negatives\": 8"), std::string::npos) << lines[0];

    // It parses: one keyword, the phrase.
    std::ifstream file(model_path, std::ios::binary);
    // The extra parentheses round the first argument keep this from being read as the declaration
    // of a function.
    const std::vector<uint8_t> model((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const kxarming::ModelContent content = kxarming::ContentOf(model);
    ASSERT_EQ(content.status, SML_STATUS_SUCCESS);
    EXPECT_EQ(content.keywords, std::vector<std::string>{"computer"});

    // The module finds it in the store and arms it.
    Configure();
    BOOL supports = FALSE;
    KEYWORDID* ids = nullptr;
    LANGID* languages = nullptr;
    ULONG id_count = 0, language_count = 0;
    IMFMediaType* type = nullptr;
    ASSERT_EQ(adapter_->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type), S_OK);
    // The arrays are copied before they are freed: the caller owns what GetCapabilities hands out
    // and gives it back with CoTaskMemFree, and the media type with Release.
    const std::vector<KEYWORDID> id_list(ids, ids + id_count);
    const std::vector<LANGID> language_list(languages, languages + language_count);
    CoTaskMemFree(ids);
    CoTaskMemFree(languages);
    type->Release();
    ASSERT_EQ(id_list.size(), 1u);
    EXPECT_EQ(language_list, std::vector<LANGID>{kxarming::kEnglish});
    IStream* stream = kxarming::NewStream();
    const kxarming::Pattern pattern = ArmedPattern(stream, {{id_list[0], kxarming::kEnglish}});
    stream->Release();
    EXPECT_EQ(kxarming::ContentOf(pattern.model).keywords, std::vector<std::string>{"computer"});

    // And the detector finds the keyword in a recording it was built from.
    const ProcessResult scan = RunKxvedra({"scan", "--json", "--model", model_path.string(), positives[0].string()});
    ASSERT_EQ(scan.status, 0) << scan.err;
    // at throws when nothing was printed, which fails the test instead of reading past an empty
    // list.
    const std::vector<ScanDetection> detections = DetectionsOf(Lines(scan.out).at(0));
    ASSERT_FALSE(detections.empty()) << scan.out;
    EXPECT_EQ(detections[0].keyword, "computer");
}

// Status 1 stands for an input that cannot be read, status 2 for a command line that is wrong in
// itself; the message has to name the file or the option.
TEST(BuildModelCommand, RefusesARecordingItCannotReadByName) {
    const fs::path dir = TestFolder() / "build-refusal";
    fs::create_directories(dir);
    // The RIFF tag and two bytes more: the file starts like a sound file but ends before its
    // header is complete.
    WriteBytes(dir / "broken.wav", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0});
    const std::vector<int16_t> noise = kxtest::MakeNoise(16000, {.seed = 5});
    WriteWav(dir / "fine.wav", noise, 16000, 1);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string out = (dir / "store").string();
    const std::vector<Case> cases = {
        {"unreadable positive",
         {"--positives", (dir / "fine.wav").string(), (dir / "broken.wav").string()},
         1,
         (dir / "broken.wav").string() + ": not a sound file"},
        {"missing negative",
         {"--positives", (dir / "fine.wav").string(), "--negatives", (dir / "gone.wav").string()},
         1,
         (dir / "gone.wav").string() + ": No such file or directory"},
        {"missing list",
         {"--positives", "@" + (dir / "none.txt").string()},
         1,
         (dir / "none.txt").string() + ": No such file or directory"},
        {"no positives", {"--negatives", (dir / "fine.wav").string()}, 2, "--positives is required"},
        {"list option without values",
         {"--positives", "--negatives", (dir / "fine.wav").string()},
         2,
         "--positives: needs at least one PATH"},
        {"bad number",
         {"--positives", (dir / "fine.wav").string(), "--states", "-1"},
         2,
         "--states: takes an integer from 0"},
        {"model file with a folder",
         {"--positives", (dir / "fine.wav").string(), "--model-file", "a/b.bin"},
         2,
         "--model-file takes a plain file name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"build-model", "--phrase", "computer", "--locale", "en-US", "--out", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = RunKxvedra(args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        // The cases share one store, so a folder left behind by one would fail this check in the
        // later ones too.
        EXPECT_FALSE(fs::exists(dir / "store" / "en-US")) << c.name << ": nothing is written";
    }
}

}  // namespace
}  // namespace kxtools
