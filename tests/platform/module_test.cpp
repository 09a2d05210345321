// A module finds its own file, as registration needs.
#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform_test_support.h"

namespace {

// Turns the address of a function in the test program into a module handle and then into a path,
// which is compared in canonical form with /proc/self/exe.
int FunctionInThisProgram() { return 7; }

TEST(Module, FindsTheFileThatHoldsAnAddress) {
    HMODULE module = nullptr;
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&FunctionInThisProgram), &module));
    ASSERT_NE(module, nullptr);
    WCHAR path[4096];
    DWORD length = GetModuleFileNameW(module, path, 4096);
    ASSERT_GT(length, 0u);
    std::string expected = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(std::filesystem::canonical(Narrow(KxWideStringView(path, length))).string(), expected);

    // A buffer too small gets the cut path and the platform's signal.
    WCHAR small[4];
    // A result equal to the capacity means the path was cut. A path that fits returns its length
    // without the terminator, which is at most 3 for this buffer.
    EXPECT_EQ(GetModuleFileNameW(module, small, 4), 4u);
    EXPECT_EQ(small[3], 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Module, OnlyTheAddressFormIsOffered) {
    // The non-null start value shows that the refused call clears the handle.
    HMODULE module = reinterpret_cast<HMODULE>(1);
    EXPECT_FALSE(GetModuleHandleExW(0, KX_WSTR("KxVedraSoundModel"), &module));
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
