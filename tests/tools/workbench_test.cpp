// The workbench's subcommands on the module, run as processes the way a
// device maker runs them: the whole road on the embedded default store and
// held-out recordings of people (store, verify, enroll, users, arm, detect,
// parse, the trace and the plot), and the bad inputs a newcomer gives them,
// each refused with the cause named and a non-zero status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "tests/tools/kxvedra_process.h"
#include "tests/tools/tools_fixture.h"

namespace kxtools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kStore = KXVEDRA_SOURCE_MODELS;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error, so
// callers see it as a failed comparison.
std::string Contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class Workbench : public testing::Test {
protected:
    void SetUp() override {
        // Each run names its registry and store itself, as a user would.
        for (const char* name : {"KXVEDRA_REGISTRY", "KXVEDRA_MODELS", "KXVEDRA_MODULE", "KXVEDRA_TRACE_FLAGS"})
            ::unsetenv(name);
        dir_ = TestFolder() / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(Workbench, EverySubcommandHasHelp) {
    const std::vector<std::string> tested = {"info",  "store", "scan",   "listen", "verify",     "enroll",
                                             "users", "arm",   "detect", "parse",  "build-model"};
    // Every one the program lists, so that a new subcommand is tested here too.
    const ProcessResult top = RunKxvedra({"--help"});
    ASSERT_EQ(top.status, 0) << top.err;
    std::vector<std::string> listed;
    bool in_list = false;
    for (const std::string& line : Lines(top.out)) {
        if (line == "Subcommands:") {
            in_list = true;
        } else if (in_list && line.rfind("  ", 0) == 0) {
            listed.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (in_list) {
            break;
        }
    }
    EXPECT_EQ(listed, tested) << top.out;
    for (const std::string& name : tested) {
        const ProcessResult run = RunKxvedra({name, "--help"});
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.out.rfind(std::string("usage: kxvedra ") + name + " ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("Exit status"), std::string::npos) << name;
    }
}

TEST_F(Workbench, StoreListsTheDefaultStoreThroughGetCapabilities) {
    const ProcessResult run = RunKxvedra({"store", "--json"});
    // Stops here on failure, because json::parse would throw on output that is not JSON.
    ASSERT_EQ(run.status, 0) << run.err;
    const json store = json::parse(run.out);
    EXPECT_EQ(store["root"], kStore.string());
    EXPECT_EQ(store["result"], "S_OK");
    std::vector<std::string> locales;
    for (const json& language : store["languages"]) locales.push_back(language["locale"]);
    // Sorted so that the test does not depend on the order in which the languages are reported.
    std::sort(locales.begin(), locales.end());
    EXPECT_EQ(locales, (std::vector<std::string>{"de-DE", "en-US"}));
    EXPECT_EQ(store["keyword_ids"].size(), 2u);
}

// A store with a broken folder: the module skips it and the workbench says
// which file and why; a store with nothing usable fails and names the cause.
TEST_F(Workbench, StoreNamesWhatItSkippedAndWhy) {
    // The target exists before the copy, so the contents of en-US land directly in it. Working on
    // a copy lets the test remove the folder later without touching the default store.
    fs::create_directories(dir_ / "store" / "en-US");
    fs::copy(kStore / "en-US", dir_ / "store" / "en-US", fs::copy_options::recursive);
    fs::create_directories(dir_ / "store" / "fr-FR");
    // A complete configuration whose model file exists but holds text, so the refusal has to come
    // from reading the model.
    std::ofstream(dir_ / "store" / "fr-FR" / "config") << "FORMAT_VERSION:1\nMODEL_VERSION:1\nMODEL_NAME:m.bin\n"
                                                          "KEYWORD_ONLY_CONF_LVL:69\nUSER_RECORDING_CONF_LVL:69\n"
                                                          "KEYWORD_CONF_LVL:60\nUSER_CONF_LVL:55\n"
                                                          "KeywordId0:5\nKeywordIDStr0:ordinateur\n";
    std::ofstream(dir_ / "store" / "fr-FR" / "m.bin") << "this is text, not a model";
    fs::create_directories(dir_ / "store" / "it-IT");
    // Here the configuration names a model file that is not created, which gives a different cause
    // from the fr-FR folder.
    std::ofstream(dir_ / "store" / "it-IT" / "config") << "FORMAT_VERSION:1\nMODEL_VERSION:1\nMODEL_NAME:gone.bin\n"
                                                          "KeywordId0:6\nKeywordIDStr0:computer\n";
    fs::create_directories(dir_ / "store" / "notes");
    const ProcessResult run = RunKxvedra({"store", P("store")});
    // Three unusable folders do not make the command fail as long as en-US still yields a keyword.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("en-US (LANGID 0x0409)"), std::string::npos) << run.out;
    // The expected path is the store root as given on the command line, followed by backslashes
    // before the folder and the file, which is how the message spells it.
    EXPECT_NE(run.out.find("skipped: folder fr-FR skipped, its model file is no sound model: model file " + P("store") +
                           "\\fr-FR\\m.bin is not a sound model the library reads (library status 6)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(P("store") + "\\it-IT\\gone.bin cannot be opened (no such file"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("folder notes skipped, its name is no locale name"), std::string::npos) << run.out;

    // A method that loads the broken model names the file and the cause too.
    WriteWav(dir_ / "noise.wav", kxtest::MakeNoise(16000, {.seed = 7}), 16000, 1);
    // The selector is numeric: 5 is the KeywordId0 written to the fr-FR configuration and 0x040C
    // is the LANGID of French (France), so this run must load the text file as a model. The noise
    // itself does not matter.
    const ProcessResult verify =
        RunKxvedra({"verify", "--models", P("store"), "--keyword", "5:0x040C", P("noise.wav")});
    EXPECT_EQ(verify.status, 1);
    // The cause is looked for on standard output here, not on standard error as in the store runs
    // that fail.
    EXPECT_NE(verify.out.find("m.bin is not a sound model the library reads (library status 6)"), std::string::npos)
        << verify.out;

    // With the one working folder gone, only the three unusable ones remain and the same command
    // has to fail.
    fs::remove_all(dir_ / "store" / "en-US");
    const ProcessResult none = RunKxvedra({"store", P("store")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("GetCapabilities failed: E_FAIL (0x80004005)"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("no language folder yields a keyword"), std::string::npos) << none.err;
}

TEST_F(Workbench, MissingSettingsAreNamed) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // A registry file that is well formed and sets the two limits, but lacks the store's root
    // folder.
    std::ofstream(P("no-root.reg"))
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\n"
           "\"MaxNumKeywords\"=dword:00000004\n\"MaxNumUsers\"=dword:00000002\n";
    // Each case spoils one setting. The paths come from P both in the arguments and in the
    // message, so the program has to repeat the path it was given.
    const std::vector<Case> cases = {
        {"root that does not exist",
         {"store", P("nowhere")},
         "BaseSoundModelRootDirPath names " + P("nowhere") + ", which does not exist"},
        {"registry file that does not exist",
         {"store", "--registry", P("absent.reg")},
         "the registry file " + P("absent.reg") + " does not exist"},
        {"registry without the root", {"store", "--registry", P("no-root.reg")}, "has no BaseSoundModelRootDirPath"},
        {"module that does not exist",
         {"store", "--module", P("absent.so")},
         "the module file " + P("absent.so") + " does not exist"},
    };
    for (const Case& c : cases) {
        const ProcessResult run = RunKxvedra(c.args);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    }
    // Checked after all the cases have run, so a file created while opening the registry would
    // show up here.
    EXPECT_FALSE(fs::exists(P("absent.reg"))) << "a missing registry is not created";
    EXPECT_FALSE(fs::exists(P("no-root.reg.lock"))) << "no lock file is left beside the registry";
}

TEST_F(Workbench, BadFilesAreRefusedByName) {
    WriteBytes(dir_ / "text.wav", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    const std::string model = Contents(kStore / "en-US" / "computer.bin");
    // The first half of a real model: it begins like one and ends too early.
    std::ofstream(P("truncated.bin"), std::ios::binary) << model.substr(0, model.size() / 2);
    // The tag and 28 zero bytes fill the first 32 bytes, so the second tag stands at offset 32,
    // the offset the expected messages name. The explicit length of 4 keeps the zero byte that
    // ends the literal, which would otherwise be dropped.
    std::ofstream(P("user-data.bin"), std::ios::binary) << std::string("FMSK") + std::string(28, '\0') + "MSXK" +
                                                               std::string("\xff\xff\xff\x00", 4) +
                                                               std::string(24, '\0');
    // 20 bytes, fewer than the 56 of the header; text.wav with its 10 bytes fails parse for the
    // same reason.
    std::ofstream(P("short.result"), std::ios::binary) << std::string(20, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // The expected status separates two kinds of mistake: 1 when a file is missing or its contents
    // are unusable, 2 when the command line itself cannot be resolved, as with an unknown phrase,
    // a malformed selector, or no keyword where the store offers two.
    const std::vector<Case> cases = {
        {"info on a missing file", {"info", P("absent.bin")}, 1, P("absent.bin") + ": No such file or directory"},
        {"info on a truncated model",
         {"info", P("truncated.bin")},
         1,
         P("truncated.bin") + ": not a valid sound model (status 1)"},
        {"info on damaged user model data",
         {"info", P("user-data.bin")},
         1,
         P("user-data.bin") + ": damaged: the section at offset 32"},
        {"users on a model file",
         {"users", (kStore / "en-US" / "computer.bin").string()},
         1,
         "not a user model data file"},
        {"users on a damaged file",
         {"users", P("user-data.bin")},
         1,
         P("user-data.bin") + ": damaged: the section at offset 32 declares"},
        {"users on a missing file", {"users", P("absent.bin")}, 1, P("absent.bin") + ": No such file or directory"},
        {"parse on a short file", {"parse", P("short.result")}, 1, "shorter than a detection result's 56-byte header"},
        {"parse on a text file", {"parse", P("text.wav")}, 1, "shorter than a detection result"},
        {"detect with a model for a pattern",
         {"detect", P("truncated.bin"), P("text.wav")},
         1,
         "not an arming pattern"},
        {"verify a text file",
         {"verify", "--keyword", "computer:en-US", P("text.wav")},
         1,
         P("text.wav") + ": not a sound file"},
        {"arm an unknown phrase",
         {"arm", "--out", P("x.pattern"), "ordinateur:en-US"},
         2,
         "names no phrase \"ordinateur\""},
        {"arm a bad selector", {"arm", "--out", P("x.pattern"), "computer"}, 2, "is no selector"},
        {"verify without a keyword",
         {"verify", P("text.wav")},
         2,
         "offers 2 keywords (Computer:de-DE, computer:en-US)"},
    };
    for (const Case& c : cases) {
        const ProcessResult run = RunKxvedra(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    }
    // A file that is no user model data is refused before the module sees it,
    // and left as it was.
    fs::copy_file(kStore / "en-US" / "computer.bin", dir_ / "model-as-user-data.bin");
    // Both commands that take --user-data get the same model file in its place, so neither may
    // accept it or write to it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"arm", "--user-data", P("model-as-user-data.bin"), "--out", P("x.pattern"),
                                   "computer:en-US"},
          std::vector<std::string>{"enroll", "--keyword", "computer:en-US", "--user-data", P("model-as-user-data.bin"),
                                   P("text.wav")}}) {
        const ProcessResult run = RunKxvedra(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_NE(run.err.find(P("model-as-user-data.bin") + ": not a user model data file"), std::string::npos)
            << args[0] << ": " << run.err;
    }
    EXPECT_EQ(Contents(dir_ / "model-as-user-data.bin"), model);

    const ProcessResult enroll =
        RunKxvedra({"enroll", "--keyword", "computer:en-US", "--user-data", P("new.bin"), P("text.wav")});
    EXPECT_EQ(enroll.status, 1);
    EXPECT_NE(enroll.err.find("not enrolled: no recording was accepted"), std::string::npos) << enroll.err;
    // Looks for the name anywhere in each entry instead of testing for new.bin alone, so a
    // temporary or lock file derived from that name is caught as well.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find("new.bin"), std::string::npos)
            << "left behind: " << entry.path();
    // Three of the arm runs above were given this output path, and each of them was refused.
    EXPECT_FALSE(fs::exists(P("x.pattern")));
}

// 16 kHz mono samples of a WAV file (empty when it cannot be read).
std::vector<int16_t> ReadSamples(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
    samples.resize(static_cast<size_t>(sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()))));
    sf_close(file);
    return samples;
}

// A level of the shipped en-US config (-1 when it names none).
int ConfigLevel(const std::string& name) {
    std::ifstream config(fs::path(KX_SOURCE_DIR) / "models" / "en-US" / "config");
    for (std::string line; std::getline(config, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stoi(line.substr(name.size() + 1));
    return -1;
}

// Takes a user would make: each refused one comes with what to do instead,
// and fewer accepted takes than the minimum train nothing.
TEST_F(Workbench, EnrollmentAsksForEnoughTakesAndSaysWhatToDoAboutEachRefusedOne) {
    // Held-out takes of people that ship in examples/.
    const fs::path examples = fs::path(KX_SOURCE_DIR) / "examples";
    const auto computer = [&](int index) { return examples / "computer" / (std::to_string(index) + ".flac"); };
    const fs::path jarvis = examples / "other" / "jarvis-40.flac";
    const std::vector<int16_t> take = ReadSamples(computer(191));
    ASSERT_GT(take.size(), 16000u);
    const auto scaled = [](const std::vector<int16_t>& samples, double gain) {
        std::vector<int16_t> out;
        for (int16_t x : samples) out.push_back(static_cast<int16_t>(std::clamp(x * gain, -32768.0, 32767.0)));
        return out;
    };
    std::vector<int16_t> noisy = take;
    const std::vector<int16_t> noise = kxtest::MakeNoise(take.size(), {.seed = 7, .level_dbfs = -14.0});
    for (size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = static_cast<int16_t>(std::clamp(noisy[i] + noise[i], -32768, 32767));
    WriteWav(dir_ / "quiet.wav", scaled(take, 0.01), 16000, 1);
    // Clipped speech that the model refuses (another word), so the advice
    // does not hang on how a model judges a clipped keyword.
    WriteWav(dir_ / "clipped.wav", scaled(ReadSamples(jarvis), 40.0), 16000, 1);
    WriteWav(dir_ / "short.wav", std::vector<int16_t>(take.begin(), take.begin() + 4000), 16000, 1);
    WriteWav(dir_ / "noisy.wav", noisy, 16000, 1);
    struct Take {
        std::string file;
        std::string advice;  // empty: accepted
    };
    const std::vector<Take> takes = {
        {computer(190).string(), ""},
        {computer(192).string(), ""},
        {P("quiet.wav"), "too quiet: say \"computer\" again, a little closer to the microphone"},
        {P("clipped.wav"), "clipped (too loud): say \"computer\" again a little further from the microphone"},
        {P("short.wav"), "too short: start recording, wait a moment, say \"computer\" again"},
        {P("noisy.wav"), "too much background noise: say \"computer\" again in a quiet room"},
        {jarvis.string(), "no keyword found: say \"computer\" again, clearly and on its own"},
    };
    std::vector<std::string> args = {"enroll", "--keyword", "computer:en-US", "--user-data", P("user.bin")};
    for (const Take& t : takes) args.push_back(t.file);

    const ProcessResult refused = RunKxvedra(args);
    EXPECT_EQ(refused.status, 3) << "too few accepted takes is a decision, not a failure\n"
                                 << refused.out << refused.err;
    EXPECT_NE(refused.err.find("not enrolled: 2 of 7 recordings accepted, 3 needed: record the keyword 1 more time "),
              std::string::npos)
        << refused.err;
    const std::vector<std::string> lines = Lines(refused.out);
    for (const Take& t : takes) {
        if (t.advice.empty()) continue;
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.rfind(t.file + ": rejected", 0) == 0; });
        ASSERT_NE(line, lines.end()) << t.file << " in\n" << refused.out;
        ASSERT_NE(line + 1, lines.end());
        EXPECT_EQ((line + 1)->find("  " + t.advice), 0u) << t.file << ": " << *(line + 1);
    }
    EXPECT_FALSE(fs::exists(P("user.bin"))) << "nothing is trained from two takes";

    args.insert(args.begin() + 1, "--json");
    const json summary = json::parse(Lines(RunKxvedra(args).out).at(0));
    EXPECT_EQ(summary["accepted"], 2);
    EXPECT_EQ(summary["min_recordings"], 3);
    EXPECT_FALSE(summary["enrolled"].get<bool>());
    ASSERT_EQ(summary["recordings"].size(), takes.size());
    for (size_t i = 0; i < takes.size(); ++i) {
        const json& r = summary["recordings"][i];
        if (takes[i].advice.empty()) {
            EXPECT_TRUE(r["accepted"].get<bool>()) << r.dump();
            EXPECT_FALSE(r.contains("advice")) << r.dump();
        } else {
            EXPECT_EQ(r["advice"].get<std::string>().find(takes[i].advice), 0u) << r.dump();
        }
    }

    // A lower minimum is the device maker's choice; as many takes as it asks for are enough.
    args.insert(args.begin() + 1, {"--min-recordings", "2"});
    const ProcessResult one = RunKxvedra(args);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(json::parse(Lines(one.out).at(0))["enrolled"].get<bool>()) << one.out;
    EXPECT_TRUE(fs::exists(P("user.bin")));
}

// The road of one enrollment and one detection, on people's recordings held
// out from the default model.
TEST_F(Workbench, EnrolledVoiceAloneGivesAUserMatch) {
    // Held-out takes of people that ship in examples/: "computer" 190-195
    // and "jarvis" 40 of the shared sets.
    const fs::path examples = fs::path(KX_SOURCE_DIR) / "examples";
    const auto computer = [&](int index) {
        return (examples / "computer" / (std::to_string(index) + ".flac")).string();
    };
    const std::string jarvis = (examples / "other" / "jarvis-40.flac").string();
    const std::string snowboy = (examples / "other" / "snowboy-45.flac").string();

    const ProcessResult verify = RunKxvedra({"verify", "--json", "--keyword", "computer:en-US", computer(190), jarvis});
    EXPECT_EQ(verify.status, 3) << "the jarvis recording is refused: a decision, not a failure";
    const std::vector<std::string> verdicts = Lines(verify.out);
    ASSERT_EQ(verdicts.size(), 2u) << verify.out;
    EXPECT_TRUE(json::parse(verdicts[0])["accepted"].get<bool>()) << verdicts[0];
    EXPECT_GE(json::parse(verdicts[0])["level"].get<int>(), json::parse(verdicts[0])["required_level"].get<int>());
    EXPECT_FALSE(json::parse(verdicts[1])["accepted"].get<bool>()) << verdicts[1];

    std::vector<std::string> enroll = {"enroll", "--json", "--keyword", "computer:en-US", "--user-data", P("user.bin")};
    for (int i = 190; i < 195; ++i) enroll.push_back(computer(i));
    const ProcessResult enrolled = RunKxvedra(enroll);
    ASSERT_EQ(enrolled.status, 0) << enrolled.err;
    EXPECT_TRUE(json::parse(enrolled.out)["enrolled"].get<bool>());

    // Enrolling again replaces the earlier enrollment: still one section, one pair.
    ASSERT_EQ(RunKxvedra(enroll).status, 0);
    const ProcessResult users = RunKxvedra({"users", "--json", P("user.bin")});
    ASSERT_EQ(users.status, 0) << users.err;
    const json sections = json::parse(users.out)["sections"];
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0]["locale"], "en-US");
    EXPECT_EQ(sections[0]["model"]["pairs"], json::parse(R"([{"user": "KXUSER", "keyword": "computer"}])"));

    // scan takes the enrolled model from the user model data: with the
    // configured levels, the user check passes the enrolled voice alone.
    const ProcessResult user_scan =
        RunKxvedra({"scan", "--json", "--model", P("user.bin"), "--user", "KXUSER", "--sensitivity", "60",
                    "--user-sensitivity", "55", computer(190), computer(195)});
    ASSERT_EQ(user_scan.status, 0) << user_scan.err;
    const std::vector<std::string> scanned = Lines(user_scan.out);
    ASSERT_EQ(scanned.size(), 2u);
    const std::vector<ScanDetection> own_voice = DetectionsOf(scanned[0]);
    ASSERT_EQ(own_voice.size(), 1u) << scanned[0];
    EXPECT_EQ(own_voice[0].user, "KXUSER");
    EXPECT_TRUE(DetectionsOf(scanned[1]).empty()) << scanned[1];

    ASSERT_EQ(RunKxvedra({"arm", "--user-data", P("user.bin"), "--out", P("user.pattern"), "computer:en-US"}).status,
              0);
    // Trial levels reach a pattern with a trained pair: its keyword's
    // threshold is the keyword level, its pair's the user level, and the
    // keyword-only level stays the config's.
    const ProcessResult trial = RunKxvedra({"arm", "--json", "--user-data", P("user.bin"), "--keyword-level", "50",
                                            "--user-level", "40", "--out", P("trial.pattern"), "computer:en-US"});
    ASSERT_EQ(trial.status, 0) << trial.err;
    EXPECT_EQ(json::parse(trial.out)["thresholds"], json::parse("[50, 40]")) << trial.out;
    const json levels = json::parse(trial.out)["keywords"][0]["levels"];
    EXPECT_EQ(levels["keyword"], 50) << trial.out;
    EXPECT_EQ(levels["user"], 40) << trial.out;
    EXPECT_EQ(levels["keyword_only"], ConfigLevel("KEYWORD_ONLY_CONF_LVL")) << trial.out;
    EXPECT_EQ(levels["user_recording"], ConfigLevel("USER_RECORDING_CONF_LVL")) << trial.out;
    const ProcessResult other_arm =
        RunKxvedra({"arm", "--json", "--out", P("plain.pattern"), "827410841:0x0409", "Computer:de-DE"});
    ASSERT_EQ(other_arm.status, 0) << other_arm.err;
    EXPECT_FALSE(json::parse(other_arm.out)["with_user"].get<bool>());

    fs::create_directories(dir_ / "results");
    const ProcessResult detected =
        RunKxvedra({"detect", "--json", "--out", P("results"), P("user.pattern"), computer(190), computer(195)});
    ASSERT_EQ(detected.status, 0) << detected.err;
    const std::vector<std::string> files = Lines(detected.out);
    ASSERT_EQ(files.size(), 2u);
    const json own = json::parse(files[0])["detections"];
    ASSERT_EQ(own.size(), 1u) << files[0];
    EXPECT_TRUE(own[0]["user_verified"].get<bool>());

    const ProcessResult parsed = RunKxvedra({"parse", "--json", "--pattern", P("user.pattern"), own[0]["result"]});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    const json decoded = json::parse(parsed.out);
    EXPECT_EQ(decoded["keyword_id"], 827410841u);
    EXPECT_EQ(decoded["locale"], "en-US");
    EXPECT_TRUE(decoded["user_match"].get<bool>());
    // Someone else's take fires too, the pair not verified.
    const json others = json::parse(files[1])["detections"];
    ASSERT_FALSE(others.empty()) << files[1];
    for (const json& firing : others) {
        EXPECT_FALSE(firing["user_verified"].get<bool>()) << firing;
        EXPECT_EQ(firing["levels"].at(1), 0) << firing;
        const ProcessResult someone_else = RunKxvedra({"parse", "--json", firing["result"]});
        if (someone_else.status == 0) {
            EXPECT_FALSE(json::parse(someone_else.out)["user_match"].get<bool>()) << someone_else.out;
        } else {
            EXPECT_EQ(someone_else.status, 3) << "a refused detection is a decision: " << someone_else.err;
            EXPECT_NE(someone_else.err.find("not a detection"), std::string::npos) << someone_else.err;
        }
    }

    // Another word: the detector rejects that speech, and nothing fires.
    const ProcessResult other_word =
        RunKxvedra({"detect", "--json", "--out", P("results"), P("user.pattern"), snowboy});
    ASSERT_EQ(other_word.status, 0) << other_word.err;
    EXPECT_TRUE(json::parse(other_word.out)["detections"].empty()) << other_word.out;

    // A block from another pattern, and one whose type is not this module's.
    const ProcessResult foreign = RunKxvedra({"parse", "--pattern", P("plain.pattern"), own[0]["result"]});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.err.find("did not come from " + P("plain.pattern")), std::string::npos) << foreign.err;
    std::string block = Contents(own[0]["result"].get<std::string>());
    block[4] ^= 0x55;
    std::ofstream(P("other-type.result"), std::ios::binary) << block;
    const ProcessResult other_type = RunKxvedra({"parse", P("other-type.result")});
    EXPECT_EQ(other_type.status, 1);
    EXPECT_NE(other_type.err.find("E_INVALIDARG (0x80070057)"), std::string::npos) << other_type.err;
    EXPECT_NE(other_type.err.find("its pattern type is not this module's"), std::string::npos) << other_type.err;
    // The raw form decodes to the same answer.
    fs::create_directories(dir_ / "raw");
    const ProcessResult raw =
        RunKxvedra({"detect", "--raw", "--json", "--out", P("raw"), P("user.pattern"), computer(190)});
    ASSERT_EQ(raw.status, 0) << raw.err;
    const json raw_result = json::parse(Lines(raw.out).at(0))["detections"].at(0)["result"];
    const ProcessResult raw_parsed = RunKxvedra({"parse", "--json", "--pattern", P("user.pattern"), raw_result});
    ASSERT_EQ(raw_parsed.status, 0) << raw_parsed.err;
    EXPECT_EQ(json::parse(raw_parsed.out)["form"], "raw");
    EXPECT_TRUE(json::parse(raw_parsed.out)["user_match"].get<bool>());
    // The raw form needs the user's level too: with its pair byte under the
    // config's user level the module refuses the block, and the verdict says so.
    std::string weak_user = Contents(raw_result.get<std::string>());
    weak_user[57] = 1;  // the pair's level byte, after the keyword's
    std::ofstream(P("weak-user.result"), std::ios::binary) << weak_user;
    const ProcessResult weak = RunKxvedra({"parse", P("weak-user.result")});
    EXPECT_EQ(weak.status, 3) << weak.err;
    EXPECT_NE(
        weak.err.find("the user's level 1 is below its user level " + std::to_string(ConfigLevel("USER_CONF_LVL"))),
        std::string::npos)
        << weak.err;
    // At a trial user level of 0 the user check passes another voice too.
    const ProcessResult loose =
        RunKxvedra({"detect", "--json", "--user-level", "0", "--out", P("raw"), P("user.pattern"), computer(195)});
    ASSERT_EQ(loose.status, 0) << loose.err;
    const json loose_firings = json::parse(loose.out)["detections"];
    ASSERT_FALSE(loose_firings.empty()) << loose.out;
    for (const json& firing : loose_firings) EXPECT_TRUE(firing["user_verified"].get<bool>()) << firing;

    std::ofstream(P("cut.result"), std::ios::binary) << block.substr(0, block.size() - 10);
    const ProcessResult cut = RunKxvedra({"parse", P("cut.result")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("the header declares"), std::string::npos) << cut.err;
}

TEST_F(Workbench, ScanWritesItsTraceAndPlot) {
    WriteBytes(dir_ / "tritone.bin", TritoneModel());
    const MultiStream stream = KeywordPieces({TritoneKeyword()}, {4401, 4402});
    WriteWav(dir_ / "two.wav", stream.samples, 16000, 1);
    const ProcessResult run = RunKxvedra({"scan", "--json", "--model", P("tritone.bin"), "--trace", P("trace.csv"),
                                          "--plot", P("plot.svg"), P("two.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<ScanDetection> detections = DetectionsOf(Lines(run.out).at(0));
    ASSERT_EQ(detections.size(), 2u);
    const std::vector<std::string> rows = Lines(Contents(dir_ / "trace.csv"));
    ASSERT_GT(rows.size(), 900u) << "a row per 10 ms step of 10 s";
    EXPECT_EQ(rows[0], "time_s,state,tritone score,tritone level");
    const std::string svg = Contents(dir_ / "plot.svg");
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("threshold at level 69"), std::string::npos);
    char mark[64];
    std::snprintf(mark, sizeof(mark), "tritone %d at %.2f s", detections[0].level, detections[0].time_s);
    EXPECT_NE(svg.find(mark), std::string::npos) << mark;

    // The keyword's level is drawn once per arming: the detector re-armed
    // after each of the two detections and after nothing, so three stretches,
    // each begun with a move, and no line across the gaps between them.
    const size_t level_path = svg.find("<path fill=\"none\" stroke=\"#1f77b4\" d=\"");
    ASSERT_NE(level_path, std::string::npos) << svg;
    const std::string path = svg.substr(level_path, svg.find("\"/>", level_path) - level_path);
    EXPECT_EQ(std::count(path.begin(), path.end(), 'M'), 3) << path;

    const ProcessResult two =
        RunKxvedra({"scan", "--model", P("tritone.bin"), "--plot", P("p.svg"), P("two.wav"), P("two.wav")});
    EXPECT_EQ(two.status, 2);
    EXPECT_NE(two.err.find("give one FILE"), std::string::npos);
}

// verify on a store whose config asks 41 of a recording: the JSON names
// that level whether the recording passed or not, and a recording the
// module finds wanting is a decision (3), told from one it could not judge (1).
TEST_F(Workbench, VerifyNamesTheConfiguredLevelAndTellsARefusalFromAFailure) {
    const MultiStream keyword = KeywordPieces({TritoneKeyword()}, {4601});
    WriteWav(dir_ / "tritone.wav", keyword.samples, 16000, 1);
    WriteWav(dir_ / "noise.wav", kxtest::MakeNoise(48000, {.seed = 9}), 16000, 1);
    const std::string store = TritoneStore().string();
    const auto verify = [&](const std::vector<std::string>& files) {
        std::vector<std::string> args = {"verify", "--json", "--models", store, "--keyword", "5:0x0409"};
        for (const std::string& file : files) args.push_back(P(file));
        return RunKxvedra(args);
    };
    const ProcessResult accepted = verify({"tritone.wav"});
    ASSERT_EQ(accepted.status, 0) << accepted.out << accepted.err;
    const json good = json::parse(accepted.out);
    EXPECT_TRUE(good["accepted"].get<bool>());
    EXPECT_EQ(good["required_level"], 41) << accepted.out;
    EXPECT_NE(good["level"], 41) << "a level other than the required one tells the two apart";

    const ProcessResult refused = verify({"noise.wav"});
    EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
    const json bad = json::parse(refused.out);
    EXPECT_FALSE(bad["accepted"].get<bool>());
    EXPECT_EQ(bad["required_level"], 41) << refused.out;

    struct Case {
        std::vector<std::string> files;
        int status;
    };
    for (const Case& c : {Case{{"tritone.wav", "noise.wav"}, 3}, Case{{"noise.wav", "absent.wav", "tritone.wav"}, 1},
                          Case{{"tritone.wav", "tritone.wav"}, 0}}) {
        const ProcessResult run = verify(c.files);
        EXPECT_EQ(run.status, c.status) << c.files.size() << " files: " << run.out << run.err;
        EXPECT_EQ(Lines(run.out).size(), c.files.size()) << "every recording is judged: " << run.out;
    }
}

// The road on a synthetic store: arm at trial levels, detect at the
// pattern's or trial levels, parse each block. The trial levels reach the
// pattern's thresholds and keyword table; a firing below the pattern's
// keyword-only level is the module's refusal (3); a damaged block is a
// failure (1) that does not stop the others; a block that cannot be written
// fails detect, which still writes the others.
TEST_F(Workbench, TrialLevelsDecisionsAndFailuresOnTheRoad) {
    const std::string store = TritoneStore().string();
    const MultiStream stream = KeywordPieces({TritoneKeyword()}, {4701, 4702, 4703});
    WriteWav(dir_ / "three.wav", stream.samples, 16000, 1);

    const ProcessResult plain =
        RunKxvedra({"arm", "--json", "--models", store, "--out", P("plain.pattern"), "5:0x0409"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(json::parse(plain.out)["thresholds"], json::parse("[69]")) << plain.out;
    struct ArmCase {
        std::vector<std::string> levels;
        std::string thresholds;
        json keyword_levels;
    };
    for (const ArmCase& c : {ArmCase{{"--keyword-level", "50"},
                                     "[50]",
                                     {{"keyword_only", 50}, {"user_recording", 41}, {"keyword", 50}, {"user", 55}}},
                             ArmCase{{"--keyword-level", "50", "--keyword-only-level", "80", "--user-level", "30"},
                                     "[80]",
                                     {{"keyword_only", 80}, {"user_recording", 41}, {"keyword", 50}, {"user", 30}}}}) {
        std::vector<std::string> args = {"arm", "--json", "--models", store, "--out", P("trial.pattern")};
        args.insert(args.end(), c.levels.begin(), c.levels.end());
        args.push_back("5:0x0409");
        const ProcessResult run = RunKxvedra(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const json pattern = json::parse(run.out);
        EXPECT_EQ(pattern["thresholds"], json::parse(c.thresholds)) << run.out;
        EXPECT_EQ(pattern["keywords"][0]["levels"], c.keyword_levels) << run.out;
        EXPECT_TRUE(pattern["levels_overridden"].get<bool>());
    }
    // The trial pattern of the last case reads back as the module's own: its
    // keyword-only threshold arms the detector.
    const ProcessResult strict = RunKxvedra({"detect", "--json", "--out", P(""), P("trial.pattern"), P("three.wav")});
    ASSERT_EQ(strict.status, 0) << strict.err;
    const json strict_firings = json::parse(strict.out)["detections"];
    for (const json& d : strict_firings) EXPECT_GE(d["levels"][0].get<int>(), 80) << d;

    // Detected at the pattern's level and at a trial level below it.
    fs::create_directories(dir_ / "at69");
    fs::create_directories(dir_ / "at20");
    const ProcessResult at69 = RunKxvedra({"detect", "--json", "--out", P("at69"), P("plain.pattern"), P("three.wav")});
    const ProcessResult at20 = RunKxvedra(
        {"detect", "--json", "--keyword-level", "20", "--out", P("at20"), P("plain.pattern"), P("three.wav")});
    ASSERT_EQ(at69.status, 0) << at69.err;
    ASSERT_EQ(at20.status, 0) << at20.err;
    const json firings69 = json::parse(at69.out)["detections"], firings20 = json::parse(at20.out)["detections"];
    ASSERT_EQ(firings69.size(), 3u) << at69.out;
    ASSERT_EQ(firings20.size(), 3u) << at20.out;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(firings69[i]["levels"][0].get<int>(), 69) << firings69[i];
        EXPECT_GE(firings20[i]["levels"][0].get<int>(), 20) << firings20[i];
        EXPECT_GE(firings20[i]["level"].get<int>(), firings20[i]["levels"][0].get<int>()) << "the peak";
        // Armed lower, the detector finds the keyword earlier, at a lower
        // level, but follows it to the same peak over the same span.
        EXPECT_EQ(firings20[i]["level"], firings69[i]["level"]) << firings20[i] << " " << firings69[i];
        EXPECT_EQ(firings20[i]["start_s"], firings69[i]["start_s"]);
        EXPECT_EQ(firings20[i]["end_s"], firings69[i]["end_s"]);
        EXPECT_NEAR(firings20[i]["start_s"].get<double>(), stream.keyword_begin_s[i], 0.1) << firings20[i];
        EXPECT_NEAR(firings20[i]["end_s"].get<double>(), stream.keyword_end_s[i], 0.1) << firings20[i];
    }
    // The trial level armed the detector: it fired below the pattern's 69,
    // and the module refuses such a block.
    size_t below = 0;
    for (const json& firing : firings20) {
        if (firing["levels"][0].get<int>() >= 69) continue;
        ++below;
        const ProcessResult refused = RunKxvedra({"parse", "--pattern", P("plain.pattern"), firing["result"]});
        EXPECT_EQ(refused.status, 3) << refused.err;
    }
    EXPECT_GT(below, 0u) << at20.out;
    // A block whose level byte is under 69: the module's decision.
    std::string low_block = Contents(firings20[0]["result"].get<std::string>());
    low_block[56] = 30;  // the keyword's level byte, first of the event payload
    std::ofstream(P("low.result"), std::ios::binary) << low_block;
    std::ofstream(P("short.result"), std::ios::binary) << std::string(20, 'x');
    const std::string good = firings69[1]["result"];
    struct ParseCase {
        std::vector<std::string> blocks;
        int status;
        size_t decoded;
    };
    for (const ParseCase& c :
         {ParseCase{{good}, 0, 1}, ParseCase{{P("low.result"), good}, 3, 1}, ParseCase{{P("short.result"), good}, 1, 1},
          ParseCase{{P("low.result"), P("short.result"), good}, 1, 1}}) {
        std::vector<std::string> args = {"parse", "--json", "--pattern", P("plain.pattern")};
        args.insert(args.end(), c.blocks.begin(), c.blocks.end());
        const ProcessResult run = RunKxvedra(args);
        EXPECT_EQ(run.status, c.status) << c.blocks.size() << " blocks: " << run.err;
        ASSERT_EQ(Lines(run.out).size(), c.decoded) << run.out;
        EXPECT_EQ(json::parse(Lines(run.out)[0])["file"], good) << "the good block is decoded after the others";
        if (c.status == 3) {
            EXPECT_NE(run.err.find("the keyword's level 30 is below 69"), std::string::npos) << run.err;
        }
    }

    // The first firing's block cannot be written (a folder has its name): 1,
    // and the other firings' blocks are still written under their numbers.
    fs::create_directories(dir_ / "blocked" / "three.1.result");
    const ProcessResult blocked = RunKxvedra({"detect", "--out", P("blocked"), P("plain.pattern"), P("three.wav")});
    EXPECT_EQ(blocked.status, 1) << blocked.out;
    EXPECT_NE(blocked.err.find("three.1.result"), std::string::npos) << blocked.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "blocked" / "three.2.result"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "blocked" / "three.3.result"));
}

// A pattern armed with an enrolled user, over the enrolled voice, two
// others and someone saying another word (held-out takes, end to end): the
// detector fires on every keyword, and only on the keyword.
// The enrolled voice's block carries its pair's level; the others' carry the
// keyword's level with the pair's 0 (not verified), which the module judges
// by the keyword-only level 69: no user match, or not a detection below it.
// The synthetic keyword has ended when its end is found, so this is the
// firing of a keyword whose hypothesis has already fallen.
TEST_F(Workbench, ARejectedSpeakerStillFiresWithItsPairLevelsZero) {
    const std::string store = TritoneStore().string();
    std::vector<std::string> enroll = {"enroll",   "--models",    store,       "--keyword",
                                       "5:0x0409", "--user-data", P("low.bin")};
    for (uint32_t seed = 4801; seed <= 4805; ++seed) {
        const std::string take = P("low-" + std::to_string(seed) + ".wav");
        WriteWav(take, KeywordPieces({TritoneKeyword()}, {seed}, kxtest::LowVoice()).samples, 16000, 1);
        enroll.push_back(take);
    }
    const ProcessResult enrolled = RunKxvedra(enroll);
    ASSERT_EQ(enrolled.status, 0) << enrolled.out << enrolled.err;
    // The user level 20 lets the enrolled voice through on this synthetic
    // store and still rejects the others.
    const ProcessResult armed = RunKxvedra({"arm", "--json", "--models", store, "--user-data", P("low.bin"),
                                            "--user-level", "20", "--out", P("low.pattern"), "5:0x0409"});
    ASSERT_EQ(armed.status, 0) << armed.err;
    ASSERT_TRUE(json::parse(armed.out)["with_user"].get<bool>()) << armed.out;

    const MultiStream own = KeywordPieces({TritoneKeyword()}, {4806}, kxtest::LowVoice());
    const MultiStream high = KeywordPieces({TritoneKeyword()}, {4800}, kxtest::HighVoice());
    const MultiStream other = KeywordPieces({TritoneKeyword()}, {4807}, kxtest::DefaultVoice());
    // Someone saying another word: speech without the keyword, no firing.
    const MultiStream word = KeywordPieces({QuartettKeyword()}, {4808}, kxtest::HighVoice());
    std::vector<int16_t> stream = own.samples;
    for (const MultiStream* piece : {&high, &other, &word})
        stream.insert(stream.end(), piece->samples.begin(), piece->samples.end());
    WriteWav(dir_ / "takes.wav", stream, 16000, 1);

    fs::create_directories(dir_ / "results");
    const ProcessResult detected =
        RunKxvedra({"detect", "--json", "--out", P("results"), P("low.pattern"), P("takes.wav")});
    ASSERT_EQ(detected.status, 0) << detected.err;
    const json firings = json::parse(Lines(detected.out).at(0))["detections"];
    ASSERT_EQ(firings.size(), 3u) << "one firing per keyword, the rejected speakers' too: " << detected.out;
    for (size_t i = 0; i < 3; ++i) {
        const double begin = 5.0 * static_cast<double>(i) + own.keyword_begin_s[0];
        EXPECT_NEAR(firings[i]["start_s"].get<double>(), begin, 0.1) << firings[i];
        ASSERT_EQ(firings[i]["levels"].size(), 2u) << firings[i];
        EXPECT_GT(firings[i]["levels"][0].get<int>(), 0) << firings[i];
        EXPECT_TRUE(fs::is_regular_file(firings[i]["result"].get<std::string>())) << firings[i];
    }
    EXPECT_TRUE(firings[0]["user_verified"].get<bool>()) << firings[0];
    EXPECT_GE(firings[0]["levels"][1].get<int>(), 20) << firings[0];
    const ProcessResult own_parsed =
        RunKxvedra({"parse", "--json", "--pattern", P("low.pattern"), firings[0]["result"]});
    ASSERT_EQ(own_parsed.status, 0) << own_parsed.err;
    EXPECT_TRUE(json::parse(own_parsed.out)["user_match"].get<bool>()) << own_parsed.out;

    fs::create_directories(dir_ / "raw");
    const ProcessResult raw =
        RunKxvedra({"detect", "--json", "--raw", "--out", P("raw"), P("low.pattern"), P("takes.wav")});
    ASSERT_EQ(raw.status, 0) << raw.err;
    const json raw_firings = json::parse(Lines(raw.out).at(0))["detections"];
    ASSERT_EQ(raw_firings.size(), 3u) << raw.out;

    size_t no_user_match = 0;
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(firings[i]["user_verified"].get<bool>()) << firings[i];
        EXPECT_EQ(firings[i]["user_level"], 0) << firings[i];
        EXPECT_EQ(firings[i]["levels"][1], 0) << "the pair not verified: " << firings[i];
        // Both forms: the raw one finds no pair byte and takes the keyword alone too.
        for (const json& result : {firings[i]["result"], raw_firings.at(i)["result"]}) {
            const ProcessResult parsed = RunKxvedra({"parse", "--json", "--pattern", P("low.pattern"), result});
            if (firings[i]["levels"][0].get<int>() >= 69) {
                ASSERT_EQ(parsed.status, 0) << parsed.err;
                EXPECT_FALSE(json::parse(parsed.out)["user_match"].get<bool>()) << parsed.out;
                ++no_user_match;
            } else {
                EXPECT_EQ(parsed.status, 3) << parsed.err;
                EXPECT_NE(parsed.err.find("the keyword-only level a detection without a user match needs"),
                          std::string::npos)
                    << parsed.err;
            }
        }
    }
    EXPECT_GT(no_user_match, 0u) << "a rejected speaker's block the module takes as the keyword alone: "
                                 << detected.out;
}

// The same on a pattern of two languages, both enrolled with the default
// voice: the second keyword has no end detection, so the user check decides on the step that
// finds it, and someone else's take of it fires with the pairs' levels 0.
TEST_F(Workbench, ARejectedSpeakerOfAKeywordWithoutEndDetectionFires) {
    const std::string store = TwoLanguageStore().string();
    struct Language {
        std::string selector;
        kxtest::SyntheticKeyword keyword;
    };
    for (const Language& language : {Language{"5:0x0409", TritoneKeyword()}, Language{"6:0x0407", QuartettKeyword()}}) {
        std::vector<std::string> enroll = {"enroll",          "--models",    store,        "--keyword",
                                           language.selector, "--user-data", P("user.bin")};
        for (uint32_t seed = 4811; seed <= 4815; ++seed) {
            const std::string take = P("take-" + std::to_string(seed) + ".wav");
            WriteWav(take, KeywordPieces({language.keyword}, {seed}, kxtest::DefaultVoice()).samples, 16000, 1);
            enroll.push_back(take);
        }
        const ProcessResult enrolled = RunKxvedra(enroll);
        ASSERT_EQ(enrolled.status, 0) << language.selector << ": " << enrolled.out << enrolled.err;
    }
    const ProcessResult armed = RunKxvedra({"arm", "--json", "--models", store, "--user-data", P("user.bin"),
                                            "--user-level", "20", "--out", P("both.pattern"), "5:0x0409", "6:0x0407"});
    ASSERT_EQ(armed.status, 0) << armed.err;
    ASSERT_EQ(json::parse(armed.out)["thresholds"].size(), 4u) << "two keywords, two pairs: " << armed.out;

    WriteWav(dir_ / "quartett.wav", KeywordPieces({QuartettKeyword()}, {4816}, kxtest::HighVoice()).samples, 16000, 1);
    const ProcessResult detected =
        RunKxvedra({"detect", "--json", "--out", P(""), P("both.pattern"), P("quartett.wav")});
    ASSERT_EQ(detected.status, 0) << detected.err;
    const json firings = json::parse(Lines(detected.out).at(0))["detections"];
    ASSERT_EQ(firings.size(), 1u) << detected.out;
    EXPECT_EQ(firings[0]["keyword"], "quartett") << firings[0];
    EXPECT_FALSE(firings[0]["user_verified"].get<bool>()) << firings[0];
    ASSERT_EQ(firings[0]["levels"].size(), 4u) << firings[0];
    EXPECT_GT(firings[0]["levels"][1].get<int>(), 0) << firings[0];
    for (size_t i : {0, 2, 3}) EXPECT_EQ(firings[0]["levels"][i], 0) << firings[0];
}

// A long recording is drawn at the plot's own resolution: ten minutes of
// keywords every five seconds (120 detections, as many re-armings) make a
// picture of the same size as a minute, under 300 KB, with every label
// inside the frame and no line across a re-arming.
TEST_F(Workbench, PlotsOfLongRecordingsStayOfTheSameSize) {
    WriteBytes(dir_ / "tritone.bin", TritoneModel());
    const MultiStream piece = KeywordPieces({TritoneKeyword()}, {4501, 4502, 4503, 4504});
    std::vector<int16_t> minute, ten_minutes;
    for (int i = 0; i < 3; ++i) minute.insert(minute.end(), piece.samples.begin(), piece.samples.end());
    for (int i = 0; i < 10; ++i) ten_minutes.insert(ten_minutes.end(), minute.begin(), minute.end());
    WriteWav(dir_ / "minute.wav", minute, 16000, 1);
    WriteWav(dir_ / "ten.wav", ten_minutes, 16000, 1);
    std::vector<size_t> sizes;
    for (const char* name : {"minute", "ten"}) {
        const std::string svg_path = P(std::string(name) + ".svg");
        const ProcessResult run =
            RunKxvedra({"scan", "--model", P("tritone.bin"), "--plot", svg_path, P(std::string(name) + ".wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        size_t detections = 0, rejections = 0;
        const std::string summary = Lines(run.out).back();
        ASSERT_EQ(std::sscanf(summary.substr(summary.find("scanned, ")).c_str(),
                              "scanned, %zu detections, %zu rejection", &detections, &rejections),
                  2)
            << summary;
        EXPECT_EQ(detections, name == std::string("ten") ? 120u : 12u);
        const std::string svg = Contents(svg_path);
        // One stretch of the level per arming, even where the gap between
        // two is narrower than a pixel column.
        const size_t level_path = svg.find("<path fill=\"none\" stroke=\"#1f77b4\" d=\"");
        ASSERT_NE(level_path, std::string::npos);
        const std::string path = svg.substr(level_path, svg.find("\"/>", level_path) - level_path);
        EXPECT_EQ(static_cast<size_t>(std::count(path.begin(), path.end(), 'M')), detections + rejections + 1) << name;
        sizes.push_back(svg.size());
        EXPECT_LT(svg.size(), 300u * 1024) << name;
        // Every text starts inside the 1000-pixel frame, and a label that
        // would run past its right edge ends at its line instead.
        const std::regex text_at(R"re(<text x="([-0-9.]+)"([^>]*)>([^<]*)</text>)re");
        for (std::sregex_iterator it(svg.begin(), svg.end(), text_at), end; it != end; ++it) {
            const double x = std::stod((*it)[1].str());
            EXPECT_GE(x, 0) << (*it)[0];
            EXPECT_LE(x, 1000) << (*it)[0];
            if ((*it)[2].str().find("text-anchor") == std::string::npos) {
                EXPECT_LE(x + 7.0 * static_cast<double>((*it)[3].length()), 1000) << (*it)[0];
            }
        }
    }
    EXPECT_LT(sizes[1], sizes[0] + sizes[0] / 2) << "ten minutes draw no more than a minute, give or take";
}

}  // namespace
}  // namespace kxtools

namespace kxtools {
namespace {

// The host program is honest: a session on a store that offers nothing
// fails, a configured one succeeds, --help is help, and the registry file is
// not accompanied by a lock file afterwards.
TEST(KxHost, ExitStatusSaysWhetherEveryStepWentAsExpected) {
    namespace fs = std::filesystem;
    const fs::path dir = TestFolder() / "kx_host";
    fs::create_directories(dir);
    const ProcessResult help = RunProgram(KX_HOST_PROGRAM, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: kx_host", 0), 0u) << help.out;
    // Without arguments there is no module to load, which counts as a usage error and not as a
    // failed session.
    EXPECT_EQ(RunProgram(KX_HOST_PROGRAM, {}).status, 2);

    struct Case {
        const char* name;
        std::string root;
        int status;
    };
    // The folder "none" is not created, so the second session gets a root that does not exist.
    // Apart from the root, the two registry files are the same.
    for (const Case& c :
         {Case{"default store", KXVEDRA_SOURCE_MODELS, 0}, Case{"no store", (dir / "none").string(), 1}}) {
        const fs::path registry = dir / (std::string(c.name) + ".reg");
        // The stream is a temporary that ends with this statement, so the file is flushed and
        // closed before the program reads it.
        std::ofstream(registry)
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\n"
               "\"MaxNumKeywords\"=dword:00000004\n\"MaxNumUsers\"=dword:00000002\n"
               "\"VedraAppId\"=dword:00000001\n\"VedraPowerType\"=dword:00000001\n"
               "\"BaseSoundModelRootDirPath\"=\""
            << c.root << "\"\n";
        ::setenv("KXVEDRA_REGISTRY", registry.c_str(), 1);
        // The module is passed as an argument, while the registry reaches it through the
        // environment. The variable is removed right after the run so that later tests do not
        // inherit it.
        const ProcessResult run = RunProgram(KX_HOST_PROGRAM, {KX_MODULE_FILE});
        ::unsetenv("KXVEDRA_REGISTRY");
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.out;
        // The closing message has to agree with the exit status, so the text looked for depends on
        // the status the case expects.
        EXPECT_NE(run.out.find(c.status == 0 ? "kx_host: done" : "finished with unexpected results"), std::string::npos)
            << run.out;
        EXPECT_FALSE(fs::exists(registry.string() + ".lock")) << c.name;
    }
}

}  // namespace
}  // namespace kxtools
