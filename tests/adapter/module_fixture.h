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

#include "tools/module_host.h"

inline std::string ModulePath() { return ModuleHost::DefaultModulePath(KX_BINARY_DIR); }

class ModuleTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("kx-adapter-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        registry_ = (folder_ / "registry.reg").string();
        std::ofstream(registry_) << "Windows Registry Editor Version 5.00\r\n\r\n";
        setenv("KXVEDRA_REGISTRY", registry_.c_str(), 1);
        std::string error;
        ASSERT_TRUE(host_.Load(ModulePath(), &error)) << error;
    }

    void TearDown() override {
        host_.Unload();
        unsetenv("KXVEDRA_REGISTRY");
        std::filesystem::remove_all(folder_);
    }

    // A new adapter object through the class object, as the platform makes it.
    IKeywordDetectorOemAdapter* NewAdapter() {
        IKeywordDetectorOemAdapter* adapter = nullptr;
        EXPECT_EQ(host_.CreateAdapter(&adapter), S_OK);
        return adapter;
    }

    ModuleHost host_;
    std::filesystem::path folder_;
    std::string registry_;
};
