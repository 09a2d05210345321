// The platform layer frees what it holds when it goes (the module unloaded
// or the program ending), registry keys, file and folder handles and trace
// registrations the caller left open included. The child process below
// leaves them open and ends; in the sanitizer build the leak checker runs as
// it ends and fails its exit code if anything was left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/event_trace.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform_test_support.h"

namespace {

ULONG WINAPI IgnoreControl(WMIDPREQUESTCODE, PVOID, ULONG*, PVOID) { return ERROR_SUCCESS; }

// Opens one of each and returns without closing any; false when one could
// not be opened.
bool LeaveEverythingOpen(const std::string& folder) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KX_WSTR("Software\\KxVedraTeardown"), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const DWORD value = 1;
    if (RegSetValueExW(key, KX_WSTR("Value"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) !=
        ERROR_SUCCESS) {
        return false;
    }
    const KxWideString file_path = Wide(folder + "/model.bin");
    HANDLE file = CreateFileW(file_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const KxWideString pattern = Wide(folder + "/*");
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(pattern.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return false;
    static const GUID kProvider = {0x6b1f0c2e, 0x3a7d, 0x4e51, {0x9c, 0x20, 0x41, 0x5d, 0x77, 0x0e, 0x12, 0xa8}};
    TRACE_GUID_REGISTRATION registration = {&kProvider, nullptr};
    TRACEHANDLE trace = 0;
    return RegisterTraceGuidsW(IgnoreControl, nullptr, &kProvider, 1, &registration, nullptr, nullptr, &trace) ==
           ERROR_SUCCESS;
}

TEST(PlatformTeardown, WhatWasLeftOpenIsFreedAtTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this body again from its start and ends without
    // running destructors: it works in the parent's folder, named in the
    // environment it inherits, so the parent's ScratchFolder removes what
    // the child wrote and the child leaves no folder of its own behind.
    constexpr const char* kParentFolder = "KX_TEARDOWN_TEST_FOLDER";
    std::optional<ScratchFolder> own;
    std::string folder;
    if (const char* parent = getenv(kParentFolder); parent != nullptr) {
        folder = parent;
    } else {
        own.emplace();
        folder = own->path();
    }
    ASSERT_FALSE(folder.empty());
    ScopedEnv for_the_child(kParentFolder, folder);
    WriteFile(folder + "/model.bin", "model");
    ScopedEnv registry("KXVEDRA_REGISTRY", folder + "/registry.reg");
    ScopedEnv trace_flags("KXVEDRA_TRACE_FLAGS", std::nullopt);
    EXPECT_EXIT(std::exit(LeaveEverythingOpen(folder) ? 0 : 2), ::testing::ExitedWithCode(0), "")
        << "exit code 2: something could not be opened; another code: the leak checker found what was left";
}

}  // namespace
