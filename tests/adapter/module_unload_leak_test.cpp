// Loading and unloading the module again and again leaves nothing behind:
// the platform layer linked into the module (registry, event tracing, file
// and folder handles) frees its state when the module goes, so the leak
// checker finds nothing once the module's data is unmapped.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "module_fixture.h"
#include "platform/media_foundation.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_TEST_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_TEST_LEAK_CHECKER 1
#endif
#endif

#if defined(KX_TEST_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(KX_TEST_LEAK_CHECKER)
// True when the options switch the leak checker off (it is on by default).
bool LeakCheckerSwitchedOff() {
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* options = std::getenv(variable);
        if (options != nullptr && std::string(options).find("detect_leaks=0") != std::string::npos) return true;
    }
    return false;
}
#endif

// True while the module file is still loaded in this process (asked
// without loading it).
bool ModuleStillLoaded() {
#if defined(_WIN32)
    return GetModuleHandleA(ModulePath().c_str()) != nullptr;
#else
    void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (module == nullptr) return false;
    dlclose(module);
    return true;
#endif
}

class ModuleUnload : public ModuleTest {
protected:
    void SetUp() override {
        // Tracing on for the load message only: the provider registers with
        // the session and is told so through its control callback.
        setenv("KXVEDRA_TRACE_FLAGS", "0x40", 1);
        ModuleTest::SetUp();
        // A base model root with a language folder whose configuration the
        // store opens, so the module's file and folder handles are used.
        const std::filesystem::path root = folder_ / "models";
        std::filesystem::create_directories(root / "en-US");
        std::ofstream(root / "en-US" / "config") << "not a configuration\n";
        std::string escaped_root;
        for (char c : root.string()) {
            if (c == '\\' || c == '"') escaped_root += '\\';
            escaped_root += c;
        }
        std::ofstream(registry_, std::ios::binary | std::ios::trunc)
            << "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\r\n"
               "\"MaxNumKeywords\"=dword:00000004\r\n"
               "\"MaxNumUsers\"=dword:00000002\r\n"
               "\"BaseSoundModelRootDirPath\"=\""
            << escaped_root << "\"\r\n";
    }
    void TearDown() override {
        ModuleTest::TearDown();
        unsetenv("KXVEDRA_TRACE_FLAGS");
    }

    // One round of what the service does with a loaded module: registration,
    // an adapter asked for its capabilities, unregistration.
    void UseModule() {
        EXPECT_EQ(host_.RegisterServer(), S_OK);
        IKeywordDetectorOemAdapter* adapter = NewAdapter();
        ASSERT_NE(adapter, nullptr);
        BOOL supports = FALSE;
        KEYWORDID* ids = nullptr;
        LANGID* languages = nullptr;
        ULONG id_count = 0, language_count = 0;
        IMFMediaType* type = nullptr;
        // E_FAIL: the configuration was read from the registry, the root
        // listed and the language folder's configuration opened, and no
        // folder yields a keyword.
        EXPECT_EQ(adapter->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type), E_FAIL);
        EXPECT_EQ(type, nullptr);
        EXPECT_EQ(adapter->Release(), 0u);
        EXPECT_EQ(host_.UnregisterServer(), S_OK);
    }
};

TEST_F(ModuleUnload, RepeatedLoadAndUnloadLeaksNothing) {
    constexpr int kRounds = 5;
    std::string error;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (!host_.loaded()) {
            ASSERT_TRUE(host_.Load(ModulePath(), &error)) << error;
        }
        UseModule();
        ASSERT_TRUE(host_.UnloadIfUnused()) << "the module is still in use";
        ASSERT_FALSE(ModuleStillLoaded()) << "unloading left the module mapped, so the leak check would see nothing";
    }
#if !defined(KX_TEST_LEAK_CHECKER)
    GTEST_SKIP() << "the leak check needs the leak checker: build with KX_SANITIZE=ON";
#else
    if (LeakCheckerSwitchedOff()) GTEST_SKIP() << "the leak checker is switched off (detect_leaks=0)";
    // Every round's module is unmapped now: whatever its platform layer kept
    // on the heap is unreachable and reported here.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak checker found memory the unloaded module kept";
#endif
}

}  // namespace
