// The module is a loadable object without the "lib" prefix that exports its
// five entry points and nothing else, each of them reachable by the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "adapter/module_ids.h"
#include "module_fixture.h"

namespace {

TEST(ModuleExports, ExactlyTheFiveEntryPoints) {
    const std::string command = "nm -D --defined-only '" + ModulePath() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    ASSERT_EQ(pclose(pipe), 0) << output;

    std::set<std::string> symbols;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (name.empty()) name = type;  // a symbol without an address
        symbols.insert(name);
    }
    const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllInstall", "DllRegisterServer",
                                            "DllUnregisterServer"};
    EXPECT_EQ(symbols, expected) << output;
}

TEST(ModuleExports, FileNameHasNoLibPrefix) {
    EXPECT_TRUE(ModulePath().ends_with("/adapter/KxVedraSoundModel.so"));
    EXPECT_TRUE(std::filesystem::exists(ModulePath()));
}

// Loaded through the host path (the fixture's own registry file takes the
// registration calls), each of the five entry points answers as itself.
using ModuleEntryPoints = ModuleTest;

TEST_F(ModuleEntryPoints, HostResolvesEveryEntryPoint) {
    EXPECT_TRUE(host_.loaded());
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(host_.GetClassObject(CLSID_KxVedraSoundModel, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(host_.CanUnloadNow(), S_FALSE) << "the class object holds the module";
    factory->Release();
    EXPECT_EQ(host_.CanUnloadNow(), S_OK);
    void* other = &other;
    EXPECT_EQ(host_.GetClassObject(IID_IStream, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(other, nullptr);

    // The registered server, when there is one, is this module file.
    auto registered = [] {
        const std::string server = RegisteredServerPath();
        return std::filesystem::exists(server) && std::filesystem::equivalent(server, ModulePath());
    };
    ASSERT_FALSE(registered());
    EXPECT_EQ(host_.RegisterServer(), S_OK);
    EXPECT_TRUE(registered()) << RegisteredServerPath();
    EXPECT_EQ(host_.UnregisterServer(), S_OK);
    EXPECT_FALSE(registered()) << RegisteredServerPath();
    EXPECT_EQ(host_.Install(TRUE, nullptr), S_OK);
    EXPECT_TRUE(registered()) << RegisteredServerPath();
    EXPECT_EQ(host_.Install(FALSE, nullptr), S_OK);
    EXPECT_FALSE(registered()) << RegisteredServerPath();
}

TEST(ModuleExports, MissingModuleIsReported) {
    ModuleHost host;
    std::string error;
    EXPECT_FALSE(host.Load(ModulePath() + ".missing", &error));
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
    EXPECT_EQ(host.CanUnloadNow(), E_UNEXPECTED);
}

}  // namespace
