// The workbench's subcommands on the module, run as processes the way a
// device maker runs them: the whole road on the embedded default store and
// held-out recordings of people (store, verify, enroll, users, arm, detect,
// parse, the trace and the plot), and the bad inputs a newcomer gives them,
// each refused with the cause named and a non-zero status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/tools/kxvedra_process.h"
#include "tests/tools/tools_fixture.h"

namespace kxtools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kStore = KXVEDRA_SOURCE_MODELS;
const fs::path kWakeWords = fs::path(KX_SHARED_DIR) / "data" / "wake-words";

std::vector<fs::path> Sorted(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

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
    static bool HaveRecordings() {
        return fs::is_directory(kWakeWords / "computer") && fs::is_directory(kWakeWords / "jarvis");
    }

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
    ASSERT_EQ(run.status, 0) << run.err;
    const json store = json::parse(run.out);
    EXPECT_EQ(store["root"], kStore.string());
    EXPECT_EQ(store["result"], "S_OK");
    std::vector<std::string> locales;
    for (const json& language : store["languages"]) locales.push_back(language["locale"]);
    std::sort(locales.begin(), locales.end());
    EXPECT_EQ(locales, (std::vector<std::string>{"de-DE", "en-US"}));
    EXPECT_EQ(store["keyword_ids"].size(), 2u);
}

// A store with a broken folder: the module skips it and the workbench says
// which file and why; a store with nothing usable fails and names the cause.
TEST_F(Workbench, StoreNamesWhatItSkippedAndWhy) {
    fs::create_directories(dir_ / "store" / "en-US");
    fs::copy(kStore / "en-US", dir_ / "store" / "en-US", fs::copy_options::recursive);
    fs::create_directories(dir_ / "store" / "fr-FR");
    std::ofstream(dir_ / "store" / "fr-FR" / "config") << "FORMAT_VERSION:1\nMODEL_VERSION:1\nMODEL_NAME:m.bin\n"
                                                          "KEYWORD_ONLY_CONF_LVL:69\nUSER_RECORDING_CONF_LVL:69\n"
                                                          "KEYWORD_CONF_LVL:60\nUSER_CONF_LVL:55\n"
                                                          "KeywordId0:5\nKeywordIDStr0:ordinateur\n";
    std::ofstream(dir_ / "store" / "fr-FR" / "m.bin") << "this is text, not a model";
    fs::create_directories(dir_ / "store" / "it-IT");
    std::ofstream(dir_ / "store" / "it-IT" / "config") << "FORMAT_VERSION:1\nMODEL_VERSION:1\nMODEL_NAME:gone.bin\n"
                                                          "KeywordId0:6\nKeywordIDStr0:computer\n";
    fs::create_directories(dir_ / "store" / "notes");
    const ProcessResult run = RunKxvedra({"store", P("store")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("en-US (LANGID 0x0409)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("skipped: folder fr-FR skipped, its model file is no sound model: model file " + P("store") +
                           "\\fr-FR\\m.bin is not a sound model the library reads (library status 6)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(P("store") + "\\it-IT\\gone.bin cannot be opened (no such file"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("folder notes skipped, its name is no locale name"), std::string::npos) << run.out;

    // A method that loads the broken model names the file and the cause too.
    WriteWav(dir_ / "noise.wav", kxtest::MakeNoise(16000, {.seed = 7}), 16000, 1);
    const ProcessResult verify =
        RunKxvedra({"verify", "--models", P("store"), "--keyword", "5:0x040C", P("noise.wav")});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("m.bin is not a sound model the library reads (library status 6)"), std::string::npos)
        << verify.out;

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
    std::ofstream(P("no-root.reg"))
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\n"
           "\"MaxNumKeywords\"=dword:00000004\n\"MaxNumUsers\"=dword:00000002\n";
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
    EXPECT_FALSE(fs::exists(P("absent.reg"))) << "a missing registry is not created";
    EXPECT_FALSE(fs::exists(P("no-root.reg.lock"))) << "no lock file is left beside the registry";
}

TEST_F(Workbench, BadFilesAreRefusedByName) {
    WriteBytes(dir_ / "text.wav", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    const std::string model = Contents(kStore / "en-US" / "computer.bin");
    std::ofstream(P("truncated.bin"), std::ios::binary) << model.substr(0, model.size() / 2);
    std::ofstream(P("user-data.bin"), std::ios::binary) << std::string("FMSK") + std::string(28, '\0') + "MSXK" +
                                                               std::string("\xff\xff\xff\x00", 4) +
                                                               std::string(24, '\0');
    std::ofstream(P("short.result"), std::ios::binary) << std::string(20, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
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
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find("new.bin"), std::string::npos)
            << "left behind: " << entry.path();
    EXPECT_FALSE(fs::exists(P("x.pattern")));
}

// The road of one enrollment and one detection, on people's recordings held
// out from the default model.
TEST_F(Workbench, EnrolledVoiceAloneGivesAUserMatch) {
    if (!HaveRecordings())
        GTEST_SKIP() << "the shared recordings are not in " << (fs::path(KX_SHARED_DIR) / "data").string();
    const std::vector<fs::path> computer = Sorted(kWakeWords / "computer");
    const std::vector<fs::path> jarvis = Sorted(kWakeWords / "jarvis");
    ASSERT_GE(computer.size(), 200u);

    const ProcessResult verify =
        RunKxvedra({"verify", "--json", "--keyword", "computer:en-US", computer[190].string(), jarvis[40].string()});
    EXPECT_EQ(verify.status, 1) << "the jarvis recording is rejected";
    const std::vector<std::string> verdicts = Lines(verify.out);
    ASSERT_EQ(verdicts.size(), 2u) << verify.out;
    EXPECT_TRUE(json::parse(verdicts[0])["accepted"].get<bool>()) << verdicts[0];
    EXPECT_GE(json::parse(verdicts[0])["level"].get<int>(), json::parse(verdicts[0])["required_level"].get<int>());
    EXPECT_FALSE(json::parse(verdicts[1])["accepted"].get<bool>()) << verdicts[1];

    std::vector<std::string> enroll = {"enroll", "--json", "--keyword", "computer:en-US", "--user-data", P("user.bin")};
    for (size_t i = 190; i < 195; ++i) enroll.push_back(computer[i].string());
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
                    "--user-sensitivity", "55", computer[190].string(), computer[195].string()});
    ASSERT_EQ(user_scan.status, 0) << user_scan.err;
    const std::vector<std::string> scanned = Lines(user_scan.out);
    ASSERT_EQ(scanned.size(), 2u);
    const std::vector<ScanDetection> own_voice = DetectionsOf(scanned[0]);
    ASSERT_EQ(own_voice.size(), 1u) << scanned[0];
    EXPECT_EQ(own_voice[0].user, "KXUSER");
    EXPECT_TRUE(DetectionsOf(scanned[1]).empty()) << scanned[1];

    ASSERT_EQ(RunKxvedra({"arm", "--user-data", P("user.bin"), "--out", P("user.pattern"), "computer:en-US"}).status,
              0);
    const ProcessResult other_arm =
        RunKxvedra({"arm", "--json", "--out", P("plain.pattern"), "827410841:0x0409", "Computer:de-DE"});
    ASSERT_EQ(other_arm.status, 0) << other_arm.err;
    EXPECT_FALSE(json::parse(other_arm.out)["with_user"].get<bool>());

    fs::create_directories(dir_ / "results");
    const ProcessResult detected = RunKxvedra(
        {"detect", "--json", "--out", P("results"), P("user.pattern"), computer[190].string(), computer[195].string()});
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
    const json others = json::parse(files[1])["detections"];
    for (const json& firing : others) {
        const ProcessResult someone_else = RunKxvedra({"parse", "--json", firing["result"]});
        if (someone_else.status == 0) {
            EXPECT_FALSE(json::parse(someone_else.out)["user_match"].get<bool>()) << someone_else.out;
        } else {
            EXPECT_NE(someone_else.err.find("not a detection"), std::string::npos) << someone_else.err;
        }
    }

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
        RunKxvedra({"detect", "--raw", "--json", "--out", P("raw"), P("user.pattern"), computer[190].string()});
    ASSERT_EQ(raw.status, 0) << raw.err;
    const json raw_result = json::parse(Lines(raw.out).at(0))["detections"].at(0)["result"];
    const ProcessResult raw_parsed = RunKxvedra({"parse", "--json", "--pattern", P("user.pattern"), raw_result});
    ASSERT_EQ(raw_parsed.status, 0) << raw_parsed.err;
    EXPECT_EQ(json::parse(raw_parsed.out)["form"], "raw");
    EXPECT_TRUE(json::parse(raw_parsed.out)["user_match"].get<bool>());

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
    EXPECT_NE(svg.find("threshold at sensitivity 69"), std::string::npos);
    char mark[64];
    std::snprintf(mark, sizeof(mark), "tritone %d at %.2f s", detections[0].level, detections[0].time_s);
    EXPECT_NE(svg.find(mark), std::string::npos) << mark;

    const ProcessResult two =
        RunKxvedra({"scan", "--model", P("tritone.bin"), "--plot", P("p.svg"), P("two.wav"), P("two.wav")});
    EXPECT_EQ(two.status, 2);
    EXPECT_NE(two.err.find("give one FILE"), std::string::npos);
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
    EXPECT_EQ(RunProgram(KX_HOST_PROGRAM, {}).status, 2);

    struct Case {
        const char* name;
        std::string root;
        int status;
    };
    for (const Case& c :
         {Case{"default store", KXVEDRA_SOURCE_MODELS, 0}, Case{"no store", (dir / "none").string(), 1}}) {
        const fs::path registry = dir / (std::string(c.name) + ".reg");
        std::ofstream(registry)
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\n"
               "\"MaxNumKeywords\"=dword:00000004\n\"MaxNumUsers\"=dword:00000002\n"
               "\"VedraAppId\"=dword:00000001\n\"VedraPowerType\"=dword:00000001\n"
               "\"BaseSoundModelRootDirPath\"=\""
            << c.root << "\"\n";
        ::setenv("KXVEDRA_REGISTRY", registry.c_str(), 1);
        const ProcessResult run = RunProgram(KX_HOST_PROGRAM, {KX_MODULE_FILE});
        ::unsetenv("KXVEDRA_REGISTRY");
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find(c.status == 0 ? "kx_host: done" : "finished with unexpected results"), std::string::npos)
            << run.out;
        EXPECT_FALSE(fs::exists(registry.string() + ".lock")) << c.name;
    }
}

}  // namespace
}  // namespace kxtools
