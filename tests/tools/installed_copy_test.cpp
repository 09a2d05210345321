// make install: the build installed into a temporary prefix with
// `cmake --install`, the installed tree moved elsewhere, and its kxvedra run
// from there as a user runs it. It must find the module and the default
// store beside itself, report them with --version, answer `store` and scan
// an installed example, and touch no file of the source tree or the build
// while it does (every file call traced with strace).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"
#include "tests/tools/kxvedra_process.h"

namespace {
namespace fs = std::filesystem;

// A program on $PATH; empty when there is none.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        std::error_code failure;
        if (!folder.empty() && fs::is_regular_file(candidate, failure)) return candidate.string();
    }
    return "";
}

std::string ReadText(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Within(const fs::path& path, const fs::path& folder) {
    const std::string inner = fs::weakly_canonical(path).string(), outer = fs::weakly_canonical(folder).string();
    return inner == outer || inner.rfind(outer + "/", 0) == 0;
}

// In the build the program finds the build's module and the tree's store,
// by the same rule from its own folder.
TEST(BuiltProgram, FindsTheBuildsModuleAndTheTreesStore) {
    for (const char* name : {"KXVEDRA_MODULE", "KXVEDRA_MODELS", "KXVEDRA_REGISTRY"}) unsetenv(name);
    const kxtools::ProcessResult version = kxtools::RunKxvedra({"--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    const std::vector<std::string> lines = kxtools::Lines(version.out);
    ASSERT_EQ(lines.size(), 3u) << version.out;
    EXPECT_EQ(lines[1], "module: " + fs::path(KX_MODULE_FILE).lexically_normal().string());
    EXPECT_EQ(lines[2], "base model store: " + fs::path(KXVEDRA_SOURCE_MODELS).lexically_normal().string());
}

class InstalledCopy : public testing::Test {
protected:
    void SetUp() override {
        // Nothing of the environment may point the program anywhere.
        for (const char* name : {"KXVEDRA_MODULE", "KXVEDRA_MODELS", "KXVEDRA_REGISTRY"}) unsetenv(name);
        ASSERT_FALSE(Within(folder_.path(), KX_SOURCE_DIR) || Within(folder_.path(), KX_BINARY_DIR))
            << "the temporary folder " << folder_.path() << " lies inside the source tree or the build";
        const std::string staged = folder_ / "staged";
        const kxtools::ProcessResult installed =
            kxtools::RunProgram(KX_CMAKE_COMMAND, {"--install", KX_BINARY_DIR, "--prefix", staged});
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        prefix_ = folder_.path() / "moved";
        fs::rename(staged, prefix_);
        program_ = (prefix_ / "bin" / "kxvedra").string();
        // A file where the build's module would lie relative to the program
        // had it been built here, as it does when a prefix inside the build
        // is chosen (make install PREFIX=build/install): the installed
        // module must win over it.
        const fs::path built_module =
            fs::path(KX_MODULE_FILE).lexically_relative(fs::path(KXVEDRA_PROGRAM).parent_path());
        decoy_ = (prefix_ / "bin" / built_module).lexically_normal();
        ASSERT_TRUE(Within(decoy_, folder_.path())) << decoy_;
        fs::create_directories(decoy_.parent_path());
        std::ofstream(decoy_) << "not a module";
    }

    kxtest::TemporaryFolder folder_{"kx-install"};
    fs::path prefix_, decoy_;
    std::string program_;
};

TEST_F(InstalledCopy, LaysOutTheProgramTheModuleAndTheStore) {
    for (const char* file : {"bin/kxvedra", "lib/kxvedra/KxVedraSoundModel.so", "share/kxvedra/models/en-US/config",
                             "share/kxvedra/models/de-DE/config", "share/kxvedra/examples/stream.flac",
                             "share/kxvedra/examples/README.md"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ / file)) << file << " is not installed";
}

TEST_F(InstalledCopy, FindsTheModuleAndTheStoreBesideItselfAfterAMove) {
    const kxtools::ProcessResult version = kxtools::RunProgram(program_, {"--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    const std::vector<std::string> lines = kxtools::Lines(version.out);
    ASSERT_EQ(lines.size(), 3u) << version.out;
    // The same program as the build's, so the same version line.
    const kxtools::ProcessResult built = kxtools::RunKxvedra({"--version"});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(lines[0], kxtools::Lines(built.out).at(0));
    EXPECT_EQ(lines[0].rfind("kxvedra ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "module: " + (prefix_ / "lib/kxvedra/KxVedraSoundModel.so").string());
    EXPECT_EQ(lines[2], "base model store: " + (prefix_ / "share/kxvedra/models").string());

    const kxtools::ProcessResult store = kxtools::RunProgram(program_, {"store"});
    EXPECT_EQ(store.status, 0) << store.err;
    EXPECT_NE(store.out.find("base model store " + (prefix_ / "share/kxvedra/models").string() + "\n"),
              std::string::npos)
        << store.out;
    EXPECT_NE(store.out.find("\"computer\""), std::string::npos) << store.out;
}

TEST_F(InstalledCopy, TouchesNothingOfTheSourceTreeOrTheBuild) {
    const std::string strace = OnPath("strace");
    ASSERT_FALSE(strace.empty()) << "strace is not on $PATH (scripts/install-deps.sh installs it)";
    // The leak checker of the sanitizer build stops the program's threads
    // through ptrace at its end, which a traced program cannot.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string restore = sanitizer != nullptr ? sanitizer : "";
    setenv("ASAN_OPTIONS", (restore + (restore.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    // Each run with every file call it makes logged.
    std::string calls;
    auto traced = [&](const std::vector<std::string>& args) {
        const std::string log = folder_ / "file-calls.txt";
        std::vector<std::string> command = {"-f", "-qq", "-e", "trace=%file", "-o", log, program_};
        command.insert(command.end(), args.begin(), args.end());
        const kxtools::ProcessResult result = kxtools::RunProgram(strace, command);
        calls += ReadText(log);
        return result;
    };
    const kxtools::ProcessResult store = traced({"store"});
    const std::string example = (prefix_ / "share/kxvedra/examples/stream.flac").string();
    const kxtools::ProcessResult scan = traced({"scan", "--model", "computer:en-US", example});
    if (sanitizer != nullptr) {
        setenv("ASAN_OPTIONS", restore.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    EXPECT_EQ(store.status, 0) << store.err;
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("18.43 s scanned, 5 detections"), std::string::npos) << scan.out;
    for (const char* installed : {"/lib/kxvedra/KxVedraSoundModel.so", "/share/kxvedra/models/en-US/config"})
        EXPECT_NE(calls.find(prefix_.string() + installed), std::string::npos)
            << "the trace shows no call on the installed " << installed << ":\n"
            << calls;
    for (const std::string& line : kxtools::Lines(calls)) {
        EXPECT_EQ(line.find(KX_SOURCE_DIR "/"), std::string::npos) << line;
        EXPECT_EQ(line.find(KX_BINARY_DIR "/"), std::string::npos) << line;
    }
}

}  // namespace
