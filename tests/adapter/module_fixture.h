// A loaded module with a registry of its own: each test gets a fresh
// registry file (KXVEDRA_REGISTRY) in a temporary folder and the module
// loaded through the host path.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temporary_folder.h"
#include "tools/module_host.h"

inline std::string ModulePath() { return ModuleHost::DefaultModulePath(KX_BINARY_DIR); }

class ModuleTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = temporary_.path();
        registry_ = (folder_ / "registry.reg").string();
        std::ofstream(registry_) << "Windows Registry Editor Version 5.00\r\n\r\n";
        setenv("KXVEDRA_REGISTRY", registry_.c_str(), 1);
        std::string error;
        ASSERT_TRUE(host_.Load(ModulePath(), &error)) << error;
    }

    void TearDown() override {
        host_.Unload();
        unsetenv("KXVEDRA_REGISTRY");
    }

    // A new adapter object through the class object, as the platform makes it.
    IKeywordDetectorOemAdapter* NewAdapter() {
        IKeywordDetectorOemAdapter* adapter = nullptr;
        EXPECT_EQ(host_.CreateAdapter(&adapter), S_OK);
        return adapter;
    }

    ModuleHost host_;
    kxtest::TemporaryFolder temporary_{"kx-adapter"};  // removed after TearDown, with the fixture
    std::filesystem::path folder_;
    std::string registry_;
};
