// The module is a loadable object without the "lib" prefix that exports its
// five entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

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

TEST(ModuleExports, HostResolvesEveryEntryPoint) {
    ModuleHost host;
    std::string error;
    ASSERT_TRUE(host.Load(ModulePath(), &error)) << error;
    EXPECT_TRUE(host.loaded());
    EXPECT_EQ(host.CanUnloadNow(), S_OK);
}

TEST(ModuleExports, MissingModuleIsReported) {
    ModuleHost host;
    std::string error;
    EXPECT_FALSE(host.Load(ModulePath() + ".missing", &error));
    EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
    EXPECT_EQ(host.CanUnloadNow(), E_UNEXPECTED);
}

}  // namespace
