// The adapter's ModelDataStore component: task memory with a count of live
// blocks, whole-file loading, and the release of the base model root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "adapter/keyword_detector_adapter.h"
#include "platform/task_memory.h"
#include "platform/wide_string.h"

namespace {

// Gives each test an adapter, seen through its ModelDataStore base, and a temporary folder.
// Process id and test name are part of the folder's name, so tests running side by side do not
// share files.
class DataStore : public testing::Test {
protected:
    void SetUp() override {
        void* object = nullptr;
        ASSERT_EQ(KeywordDetectorAdapter::Create(IID_IKeywordDetectorOemAdapter, &object), S_OK);
        // Create stored an interface pointer in the void pointer, so it must first be cast back to
        // that same interface. Casting straight to the class would skip the adjustment between a
        // base and the whole object.
        adapter_ = static_cast<KeywordDetectorAdapter*>(static_cast<IKeywordDetectorOemAdapter*>(object));
        folder_ =
            std::filesystem::temp_directory_path() / ("kx-store-" + std::to_string(::getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        if (adapter_ != nullptr) adapter_->Release();
        std::filesystem::remove_all(folder_);
    }
    ModelDataStore& store() { return *adapter_; }
    KxWideString PathOf(const std::string& name) {
        KxWideString wide;
        KxUtf8ToUtf16((folder_ / name).string(), &wide);
        return wide;
    }

    KeywordDetectorAdapter* adapter_ = nullptr;
    std::filesystem::path folder_;
};

TEST_F(DataStore, AllocateAndFreeCountLiveBlocks) {
    EXPECT_EQ(store().live_allocations, 0);
    // A baseline rather than an assumed 0, since the count covers the whole process; the checks
    // below look at differences only.
    const long task_blocks = KxTaskMemoryLiveBlocks();
    void* a = store().Allocate(10);
    // A request for 0 bytes still yields a real block, which is counted and has to be freed like
    // any other.
    void* b = store().Allocate(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(store().live_allocations, 2);
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), task_blocks + 2) << "blocks are task memory";
    store().Free(a);
    EXPECT_EQ(store().live_allocations, 1);
    store().Free(nullptr);
    EXPECT_EQ(store().live_allocations, 1) << "a null pointer is ignored";
    // A block handed out through the interface is freed by the caller.
    CoTaskMemFree(b);
    // CoTaskMemFree bypasses the store's own Free, so the check uses the platform's count and not
    // live_allocations.
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), task_blocks);
}

TEST_F(DataStore, FailedAllocationIsNullAndNotCounted) {
    KxTaskMemoryFailNth(1);
    EXPECT_EQ(store().Allocate(64), nullptr);
    // Switches the forced failure off again, so that it cannot reach later allocations.
    KxTaskMemoryFailNth(0);
    EXPECT_EQ(store().live_allocations, 0);
}

TEST_F(DataStore, StoreAllocatorGoesThroughTheSameCount) {
    void* block = store().allocator().Allocate(32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(store().live_allocations, 1);
    store().allocator().Free(block);
    EXPECT_EQ(store().live_allocations, 0);
}

TEST_F(DataStore, LoadFileReadsTheWholeFile) {
    std::string content(70000, '\0');
    // The values wrap at 256: i = 37 gives 259, stored as 3. As 7 is odd, every byte value occurs,
    // zeros and line ends included, so a text-mode or string-based read would be caught.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    std::ofstream(folder_ / "model.bin", std::ios::binary) << content;
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_EQ(store().LoadFile(PathOf("model.bin").c_str(), &data, &size), S_OK);
    ASSERT_EQ(size, content.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), content);
    EXPECT_EQ(store().live_allocations, 1);
    store().Free(data);
}

TEST_F(DataStore, LoadFileFailures) {
    std::ofstream(folder_ / "empty.bin", std::ios::binary);
    // Data and size start out non-zero, so the checks below prove that a failed load resets both.
    BYTE* data = reinterpret_cast<BYTE*>(&data);
    DWORD size = 9;
    EXPECT_EQ(store().LoadFile(PathOf("empty.bin").c_str(), &data, &size), E_FAIL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    // Such a plain code is positive and would pass SUCCEEDED, so callers have to compare the
    // result with S_OK.
    EXPECT_EQ(store().LoadFile(PathOf("missing.bin").c_str(), &data, &size), ERROR_FILE_NOT_FOUND)
        << "the system's code, as a plain value";
    EXPECT_EQ(store().LoadFile(PathOf("no-folder/missing.bin").c_str(), &data, &size), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(store().LoadFile(nullptr, &data, &size), E_POINTER);
    EXPECT_EQ(store().live_allocations, 0);
}

TEST_F(DataStore, DestroyReleasesTheBaseModelRoot) {
    store().base_model_root = static_cast<WCHAR*>(store().Allocate(kBaseModelRootBytes));
    ASSERT_NE(store().base_model_root, nullptr);
    // Taken after the root was allocated, so releasing it shows as exactly one block fewer.
    const long task_blocks = KxTaskMemoryLiveBlocks();
    store().Destroy();
    // The pointer must be cleared as well, because TearDown destroys the adapter afterwards and
    // would otherwise free the root a second time.
    EXPECT_EQ(store().base_model_root, nullptr);
    EXPECT_EQ(store().live_allocations, 0);
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), task_blocks - 1);
}

TEST_F(DataStore, ObjectDestructionReleasesTheBaseModelRoot) {
    store().base_model_root = static_cast<WCHAR*>(store().Allocate(kBaseModelRootBytes));
    const long task_blocks = KxTaskMemoryLiveBlocks();
    // Destroy is not called here: the last Release alone must free the root. The adapter is gone
    // after this, so only the platform's count can still be checked.
    adapter_->Release();
    adapter_ = nullptr;
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), task_blocks - 1);
}

}  // namespace
