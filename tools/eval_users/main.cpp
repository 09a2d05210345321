// kx_eval_users: equal error rate of the user match. Enrolled speakers are
// tried against their own held-out recordings and everyone else's, with the
// library's own training and the detection engine's user verification.
//
//   kx_eval_users [--data DIR] [--out DIR] [--parts fsdd,voices]
//                 [--digits 7] [--folds 2] [--enroll 5] [--jobs 4]
//                 [--keyword-sensitivities 69,40] [--computer-model PATH] [--reuse-models]
//
//   --data DIR            the shared recordings (default: ../shared/data beside the project root)
//   --out DIR             where eval_users.md and eval_users.json go, and the built base models
//                         under models/ (default: eval_users_results)
//   --parts LIST          fsdd (labelled digits), voices (espeak-ng "computer"), or both (default)
//   --digits LIST         fsdd digits, one base model each (default 7)
//   --folds 1|2           fsdd: 1 builds on george, jackson, lucas and evaluates nicolas, theo,
//                         yweweler; 2 also the other way round (default 2)
//   --enroll N            fsdd: enrollment on indices 0 … N-1 (default 5); tests on 20 … 39
//   --jobs N              speakers enrolled and scored at a time (default 4)
//   --keyword-sensitivities LIST
//                         keyword sensitivities the engine is armed with (user sensitivity 69),
//                         one evaluation each (default 69,40: the library scan's, and a lower one
//                         at which the keyword search decides on more recordings, so the user
//                         match shows on its own). voices adds one at the base model config's
//                         KEYWORD_CONF_LVL and USER_CONF_LVL, a device's operating point.
//   --computer-model PATH the en-US "computer" base model for voices: a model file, or a locale
//                         folder whose config names it (default: models/en-US of the project
//                         when it exists, else one is built from wake-words/computer, the first
//                         150 files by name)
//   --reuse-models        use base models already built under OUT/models/ instead of building
//
// Progress and the markdown table go to standard error (standard output carries the library's
// "var_score for index N" lines from enrollment). Exit status: 0 when every evaluation ran and
// the reports were written; 3 when the reports were written but an evaluation could not run
// (a base model that does not build, a recording that cannot be read: the report and standard
// error name it); 1 when nothing could be written; 2 on a bad command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/build_model.h"
#include "tools/eval_users/evaluation_report.h"
#include "tools/eval_users/recording_audio.h"
#include "tools/eval_users/speech_synthesis.h"
#include "tools/eval_users/user_match_evaluation.h"

namespace fs = std::filesystem;
using namespace kxeval;

namespace {

constexpr uint32_t kPadSamples = kSampleRateHz / 2;  // 0.5 s of low noise before and after
// Uniform +-16, about -71 dBFS: on the 2400 fsdd files the end-point detector
// finds the word in every one at this level (with +-8 it misses 16, with +-60 25).
constexpr int kPadNoiseAmplitude = 16;
constexpr double kSpeechRms = 1843.0;  // -25 dBFS, the level every word is brought to
constexpr int kFirstTestIndex = 20;
constexpr int kLastIndex = 39;
constexpr size_t kComputerTrainFiles = 150;

const std::vector<std::string> kFsddGroupA = {"george", "jackson", "lucas"};
const std::vector<std::string> kFsddGroupB = {"nicolas", "theo", "yweweler"};
const char* const kDigitNames[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

struct Options {
    fs::path data = fs::path(KX_PROJECT_ROOT) / ".." / "shared" / "data";
    fs::path out = "eval_users_results";
    bool fsdd = true;
    bool voices = true;
    std::vector<int> digits = {7};
    int folds = 2;
    int enroll = 5;
    int jobs = 4;
    std::vector<int> keyword_sensitivities = {kDeviceKeywordSensitivity, 40};
    fs::path computer_model;
    bool reuse_models = false;
};

void Progress(const std::string& message) { std::fprintf(stderr, "kx_eval_users: %s\n", message.c_str()); }

[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr,
                 "kx_eval_users: %s\nusage: kx_eval_users [--data DIR] [--out DIR] [--parts fsdd,voices] "
                 "[--digits 7] [--folds 1|2] [--enroll N] [--jobs N] [--keyword-sensitivities 69,40] "
                 "[--computer-model PATH] [--reuse-models]\n",
                 problem.c_str());
    std::exit(2);
}

int ParseCount(const std::string& option, const std::string& value, int low, int high) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < low || n > high)
        Usage(option + " wants a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
              value + "\"");
    return int(n);
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(a + " wants a value");
            return argv[++i];
        };
        if (a == "--data") {
            o.data = value();
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--parts") {
            o.fsdd = o.voices = false;
            for (const std::string& p : SplitList(value())) {
                if (p == "fsdd")
                    o.fsdd = true;
                else if (p == "voices")
                    o.voices = true;
                else
                    Usage("unknown part \"" + p + "\" (fsdd, voices)");
            }
        } else if (a == "--digits") {
            o.digits.clear();
            for (const std::string& d : SplitList(value())) o.digits.push_back(ParseCount("--digits", d, 0, 9));
        } else if (a == "--folds") {
            o.folds = ParseCount(a, value(), 1, 2);
        } else if (a == "--enroll") {
            o.enroll = ParseCount(a, value(), 1, kFirstTestIndex);
        } else if (a == "--jobs") {
            o.jobs = ParseCount(a, value(), 1, 16);
        } else if (a == "--keyword-sensitivities") {
            o.keyword_sensitivities.clear();
            for (const std::string& s : SplitList(value())) o.keyword_sensitivities.push_back(ParseCount(a, s, 0, 99));
        } else if (a == "--computer-model") {
            o.computer_model = value();
        } else if (a == "--reuse-models") {
            o.reuse_models = true;
        } else if (a == "--help" || a == "-h") {
            Usage("help");
        } else {
            Usage("unknown option \"" + a + "\"");
        }
    }
    if (!o.fsdd && !o.voices) Usage("--parts names no part");
    if (o.digits.empty()) Usage("--digits names no digit");
    if (o.keyword_sensitivities.empty()) Usage("--keyword-sensitivities names no sensitivity");
    return o;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(path.string() + ": cannot be opened");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error(path.string() + ": empty");
    return bytes;
}

// A base model file, and when it came from a locale folder, the levels its
// config judges an enrolled user's detections by.
struct ConfiguredModel {
    fs::path file;
    std::optional<EngineSensitivities> device_levels;
};

// A model file, or a locale folder whose config's MODEL_NAME names it (the
// config's "key:value" lines; comment lines hold "//").
ConfiguredModel ModelFileOf(const fs::path& path) {
    if (!fs::is_directory(path)) return {path, std::nullopt};
    const fs::path config = path / "config";
    std::ifstream file(config);
    if (!file) throw std::runtime_error(config.string() + ": cannot be opened");
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(file, line);) {
        const size_t colon = line.find(':');
        if (line.find("//") != std::string::npos || colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        values[line.substr(0, colon)] = value;
    }
    if (values["MODEL_NAME"].empty()) throw std::runtime_error(config.string() + ": no MODEL_NAME");
    ConfiguredModel model{path / values["MODEL_NAME"], std::nullopt};
    const int keyword = std::atoi(values["KEYWORD_CONF_LVL"].c_str());
    const int user = std::atoi(values["USER_CONF_LVL"].c_str());
    if (keyword > 0 && keyword < 100 && user > 0 && user < 100)
        model.device_levels = EngineSensitivities{keyword, user};
    return model;
}

kxbuild::Recording LoadForBuilder(const fs::path& path, bool pad, uint64_t seed) {
    std::vector<int16_t> samples = ReadRecording16k(path.string());
    if (pad) samples = PadWithLowNoise(ScaleToRms(samples, kSpeechRms), kPadSamples, kPadNoiseAmplitude, seed);
    return kxbuild::Recording{path.string(), std::move(samples)};
}

// Builds (or, with --reuse-models, reads back) a base model and keeps it in OUT/models/.
std::vector<uint8_t> BaseModel(const Options& o, const std::string& file_name, const kxbuild::BuildInputs& inputs) {
    const fs::path kept = o.out / "models" / file_name;
    if (o.reuse_models && fs::exists(kept)) {
        Progress("reusing " + kept.string());
        return ReadBytes(kept);
    }
    Progress("building " + file_name + " from " + std::to_string(inputs.positives.size()) + " positives and " +
             std::to_string(inputs.negatives.size()) + " negatives");
    std::map<std::string, size_t> reported;
    const kxbuild::ProgressFn progress = [&](std::string_view stage, size_t done, size_t total) {
        const size_t tenth = total == 0 ? 0 : done * 10 / total;
        auto [at, fresh] = reported.try_emplace(std::string(stage), tenth);
        if (fresh || at->second != tenth || done == total) {
            at->second = tenth;
            Progress("  " + std::string(stage) + " " + std::to_string(done) + "/" + std::to_string(total));
        }
    };
    const kxbuild::BuiltModel built = kxbuild::BuildBaseModel(inputs, {}, progress);
    fs::create_directories(kept.parent_path());
    WriteFileAtomically(kept.string(), std::string(built.model.begin(), built.model.end()));
    return built.model;
}

fs::path FsddFile(const Options& o, int digit, const std::string& speaker, int index) {
    return o.data / "fsdd" / (std::to_string(digit) + "_" + speaker + "_" + std::to_string(index) + ".wav");
}

uint64_t SeedOf(const std::string& text) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

LabelledRecording LoadPadded(const fs::path& path) {
    return LabelledRecording{path.filename().string(),
                             PadWithLowNoise(ScaleToRms(ReadRecording16k(path.string()), kSpeechRms), kPadSamples,
                                             kPadNoiseAmplitude, SeedOf(path.filename().string()))};
}

std::vector<EvaluationResult> EvaluateFsddFold(const Options& o, int digit, int fold) {
    const auto& build_group = fold == 1 ? kFsddGroupA : kFsddGroupB;
    const auto& test_group = fold == 1 ? kFsddGroupB : kFsddGroupA;
    kxbuild::BuildInputs inputs{.phrase = kDigitNames[digit], .locale = "en-US"};
    for (const std::string& speaker : build_group) {
        for (int index = 0; index <= kLastIndex; ++index) {
            const fs::path p = FsddFile(o, digit, speaker, index);
            inputs.positives.push_back(LoadForBuilder(p, true, SeedOf(p.filename().string())));
        }
        // Other digits of the same speakers, fewer of each: speech that is not the keyword.
        for (int other = 0; other <= 9; ++other) {
            if (other == digit) continue;
            for (int index = 0; index < 10; ++index) {
                const fs::path p = FsddFile(o, other, speaker, index);
                inputs.negatives.push_back(LoadForBuilder(p, true, SeedOf(p.filename().string())));
            }
        }
    }
    const std::string model_name = "fsdd_digit" + std::to_string(digit) + "_fold" + std::to_string(fold) + ".bin";
    const std::vector<uint8_t> base = BaseModel(o, model_name, inputs);

    std::vector<SpeakerRecordings> speakers;
    for (const std::string& speaker : test_group) {
        SpeakerRecordings s{speaker, {}, {}};
        for (int index = 0; index < o.enroll; ++index)
            s.enroll.push_back(LoadPadded(FsddFile(o, digit, speaker, index)));
        for (int index = kFirstTestIndex; index <= kLastIndex; ++index)
            s.test.push_back(LoadPadded(FsddFile(o, digit, speaker, index)));
        speakers.push_back(std::move(s));
    }
    std::string groups;
    for (const std::string& s : build_group) groups += (groups.empty() ? "" : ", ") + s;
    std::vector<EvaluationResult> results;
    for (const int sensitivity : o.keyword_sensitivities)
        results.push_back(EvaluateUserMatch("fsdd digit " + std::to_string(digit) + ", fold " + std::to_string(fold) +
                                                " (base model from " + groups + ")",
                                            base, speakers, {sensitivity, kDeviceUserSensitivity}, o.jobs, Progress));
    return results;
}

std::vector<fs::path> SortedFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".wav" || ext == ".flac")) files.push_back(e.path());
    }
    // Byte order of the names: the C locale's order.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

std::vector<uint8_t> ComputerModel(const Options& o, std::string* origin,
                                   std::optional<EngineSensitivities>* device_levels) {
    fs::path path = o.computer_model;
    if (path.empty() && fs::is_directory(fs::path(KX_PROJECT_ROOT) / "models" / "en-US"))
        path = fs::path(KX_PROJECT_ROOT) / "models" / "en-US";
    if (!path.empty()) {
        const ConfiguredModel model = ModelFileOf(path);
        *origin = "the en-US \"computer\" base model " + model.file.string();
        *device_levels = model.device_levels;
        return ReadBytes(model.file);
    }
    kxbuild::BuildInputs inputs{.phrase = "computer", .locale = "en-US"};
    const std::vector<fs::path> computer = SortedFiles(o.data / "wake-words" / "computer");
    if (computer.size() < kComputerTrainFiles)
        throw std::runtime_error((o.data / "wake-words" / "computer").string() + ": fewer than 150 recordings");
    // A damaged file (the shared set has one truncated FLAC) is left out and named.
    size_t skipped = 0;
    auto add = [&](std::vector<kxbuild::Recording>& to, const fs::path& p) {
        try {
            to.push_back(LoadForBuilder(p, false, 0));
        } catch (const AudioError& e) {
            Progress(std::string("left out of the base model: ") + e.what());
            ++skipped;
        }
    };
    for (size_t n = 0; n < kComputerTrainFiles; ++n) add(inputs.positives, computer[n]);
    for (const char* other : {"alexa", "jarvis", "smart_mirror", "snowboy", "view_glass"})
        for (const fs::path& p : SortedFiles(o.data / "wake-words" / other)) add(inputs.negatives, p);
    *origin =
        "a \"computer\" base model built here from the first 150 files of wake-words/computer "
        "(name order) with the other five wake-word folders as negatives (" +
        std::to_string(skipped) + " unreadable files left out)";
    return BaseModel(o, "computer_en-US.bin", inputs);
}

// A synthetic speaker: one espeak-ng voice; its recordings vary in speed and pitch.
struct SyntheticVoice {
    const char* voice;
};
// Variants that the en-US base model's espeak-ng negatives do not use (they
// use m1-m5 and f1-f3); each gives a voice of its own (some names, such as
// en-gb+david, fall back to the plain voice and are not taken).
const SyntheticVoice kVoices[] = {{"en-us+m6"}, {"en-us+m7"},    {"en-us+m8"},    {"en-us+f4"},
                                  {"en-us+f5"}, {"en-us+caleb"}, {"en-us+Annie"}, {"en-gb-x-rp+belinda"}};
const int kSpeeds[] = {140, 150, 160, 170, 180};
const int kPitches[] = {42, 50, 58};

std::vector<EvaluationResult> EvaluateVoices(const Options& o, std::string* origin) {
    std::optional<EngineSensitivities> device_levels;
    const std::vector<uint8_t> base = ComputerModel(o, origin, &device_levels);
    // The synthesis scratch folder goes when this does, whatever happened.
    struct ScratchFolder {
        fs::path path;
        ~ScratchFolder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } const scratch_folder{o.out / ".synthesis"};
    const fs::path& scratch = scratch_folder.path;
    fs::create_directories(scratch);
    std::vector<SpeakerRecordings> speakers;
    for (const SyntheticVoice& v : kVoices) {
        SpeakerRecordings s{v.voice, {}, {}};
        for (int si = 0; si < int(std::size(kSpeeds)); ++si) {
            for (int pi = 0; pi < int(std::size(kPitches)); ++pi) {
                const SpeechRequest request{"computer", v.voice, kSpeeds[si], kPitches[pi]};
                const std::string name =
                    std::string(v.voice) + " s" + std::to_string(kSpeeds[si]) + " p" + std::to_string(kPitches[pi]);
                LabelledRecording r{name, PadWithLowNoise(ScaleToRms(Synthesise(request, scratch.string()), kSpeechRms),
                                                          kPadSamples, kPadNoiseAmplitude, SeedOf(name))};
                // Enrollment takes one pitch per speed, each pitch in turn; the rest is tested.
                (pi == si % int(std::size(kPitches)) ? s.enroll : s.test).push_back(std::move(r));
            }
        }
        speakers.push_back(std::move(s));
    }
    Progress("synthesised " + std::to_string(speakers.size()) + " voices");
    std::vector<EngineSensitivities> settings;
    for (const int sensitivity : o.keyword_sensitivities) settings.push_back({sensitivity, kDeviceUserSensitivity});
    // The config's levels: the operating point of a device with this model.
    if (device_levels) settings.push_back(*device_levels);
    std::vector<EvaluationResult> results;
    for (const EngineSensitivities& s : settings)
        results.push_back(EvaluateUserMatch("espeak-ng voices, \"computer\"", base, speakers, s, o.jobs, Progress));
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    try {
        if (!fs::is_directory(o.data))
            throw std::runtime_error(o.data.string() + ": not a folder (the shared recordings; see --data)");
        fs::create_directories(o.out);
        ReportContext context;
        std::vector<EvaluationResult> results;
        size_t failures = 0;
        // One evaluation that cannot run (its base model does not build, a
        // recording is unreadable) is reported and the others go on.
        auto attempt = [&](const std::string& what, const auto& evaluate) {
            try {
                for (EvaluationResult& r : evaluate()) results.push_back(std::move(r));
            } catch (const std::exception& e) {
                ++failures;
                context.notes.push_back("NOT EVALUATED: " + what + ": " + e.what());
                Progress(what + " not evaluated: " + e.what());
            }
        };
        if (o.fsdd) {
            context.notes.push_back(
                "fsdd: 8 kHz recordings resampled to 16 kHz (libsamplerate, best sinc), "
                "brought to -25 dBFS RMS and padded with 0.5 s of low noise (uniform +-16) before and after; "
                "enrollment on "
                "indices 0-" +
                std::to_string(o.enroll - 1) +
                ", tests on 20-39 of the same "
                "digit; impostors are the other speakers of the evaluated group");
            context.notes.push_back(
                "fsdd base models: all 40 recordings of the digit by the three build speakers as "
                "positives, indices 0-9 of their other digits as negatives; the evaluated "
                "speakers are never in the base model");
            for (const int digit : o.digits)
                for (int fold = 1; fold <= o.folds; ++fold)
                    attempt("fsdd digit " + std::to_string(digit) + ", fold " + std::to_string(fold),
                            [&] { return EvaluateFsddFold(o, digit, fold); });
        }
        if (o.voices) {
            std::string origin = "none (see below)";
            attempt("espeak-ng voices", [&] { return EvaluateVoices(o, &origin); });
            context.notes.push_back(
                "voices: espeak-ng \"computer\" in 8 voices, 15 recordings each (speeds "
                "140-180 x pitches 42/50/58), through sox to 16 kHz and padded like fsdd; "
                "enrollment on 5 (one pitch per speed), tests on the other 10; base model: " +
                origin);
        }
        context.notes.push_back(
            "enrollment: sml_create_user_model of user KXUSER on the base model; scoring: the "
            "engine with keyword search and user verification (flags 15) at the sensitivities "
            "each table names: 69/69 is the library scan's; a base model config's "
            "KEYWORD_CONF_LVL/USER_CONF_LVL, when there is one, the device's operating point");
        const std::string markdown = MarkdownReport(context, results);
        WriteFileAtomically((o.out / "eval_users.md").string(), markdown);
        WriteFileAtomically((o.out / "eval_users.json").string(), JsonReport(context, results));
        std::fputs(markdown.c_str(), stderr);
        Progress("wrote " + (o.out / "eval_users.md").string() + " and " + (o.out / "eval_users.json").string());
        return failures == 0 ? 0 : 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_eval_users: %s\n", e.what());
        return 1;
    }
}
