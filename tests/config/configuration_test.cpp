// The adapter's settings in the registry: the typed value read, the limits,
// the base model root folder, the arming values and the dump switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapter/configuration.h"
#include "adapter/keyword_detector_adapter.h"
#include "platform/registry.h"
#include "platform/wide_string.h"

namespace {

namespace fs = std::filesystem;

// A registry file of its own for each test, holding the configuration key
// with the given value lines ("\"Name\"=dword:00000001").
class ConfigurationTest : public testing::Test {
protected:
    // Process id and test name in the folder name keep concurrent runs apart, and the remove_all
    // clears what an earlier process with the same id may have left. The environment variable must
    // be set before an adapter is created, because creation already reads the dump setting.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kx-config-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        registry_ = (folder_ / "registry.reg").string();
        setenv("KXVEDRA_REGISTRY", registry_.c_str(), 1);
        // Starts with the key present but empty, so a test that writes nothing sees absent values
        // rather than an absent key.
        WriteConfig("");
    }
    // Adapters go first, while the registry file and the variable still exist. Release gives back
    // the one reference that Create handed out in NewAdapter.
    void TearDown() override {
        for (KeywordDetectorAdapter* adapter : adapters_) adapter->Release();
        unsetenv("KXVEDRA_REGISTRY");
        fs::remove_all(folder_);
    }

    // Rewrites the whole file, so a value left out of `values` is gone afterwards; tests rely on
    // this to make one disappear. With with_key false just the header line is written. The stream
    // closes on return, which puts the text on disk before the next read.
    void WriteConfig(const std::string& values, bool with_key = true) {
        std::ofstream out(registry_, std::ios::trunc);
        out << "Windows Registry Editor Version 5.00\r\n\r\n";
        if (with_key) {
            out << "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\r\n"
                << values << "\r\n";
        }
    }

    // Registry file strings use the backslash as escape character, so a backslash or quote in a
    // path needs one in front: a\b is written as a\\b.
    static std::string Escaped(const std::string& text) {
        std::string escaped;
        for (char c : text) {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        return escaped;
    }

    // The void pointer stands for the interface that was asked for, so it is cast to that
    // interface first and then down to the class; a direct cast would skip any pointer adjustment
    // between the two. The fixture keeps the reference, so tests must not release the adapter
    // themselves.
    KeywordDetectorAdapter& NewAdapter() {
        void* object = nullptr;
        EXPECT_EQ(KeywordDetectorAdapter::Create(IID_IKeywordDetectorOemAdapter, &object), S_OK);
        auto* adapter = static_cast<KeywordDetectorAdapter*>(static_cast<IKeywordDetectorOemAdapter*>(object));
        adapters_.push_back(adapter);
        return *adapter;
    }

    // Converts the UTF-16 root to UTF-8 so it can be compared with the path the test wrote.
    // Callers first assert that the read succeeded, since a failed one leaves a null root.
    static std::string RootOf(const KeywordDetectorAdapter& adapter) {
        std::string text;
        KxUtf16ToUtf8(KxWideStringView(adapter.base_model_root), &text);
        return text;
    }

    fs::path folder_;
    std::string registry_;
    std::vector<KeywordDetectorAdapter*> adapters_;
};

TEST_F(ConfigurationTest, ReadConfigValueReadsATypedValue) {
    WriteConfig("\"MaxNumKeywords\"=dword:0000000c");
    DWORD value = 0;
    // In and out: the buffer's capacity in bytes on entry, the bytes stored on return.
    DWORD size = sizeof(value);
    EXPECT_EQ(ReadConfigValue(KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, &value, &size), 0);
    EXPECT_EQ(value, 12u);
    EXPECT_EQ(size, 4u);
}

TEST_F(ConfigurationTest, ReadConfigValueFailureZeroFillsAndReturnsTheRegistryCode) {
    WriteConfig("\"Text\"=\"abc\"\r\n\"Number\"=dword:00000001");
    struct Case {
        const char* name;
        const WCHAR* value;
        DWORD types;
        LONG code;
    } const cases[] = {
        {"missing value", KX_WSTR("Absent"), RRF_RT_REG_DWORD, ERROR_FILE_NOT_FOUND},
        {"string for a DWORD", KX_WSTR("Text"), RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE},
        {"DWORD for a string", KX_WSTR("Number"), RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE},
        {"buffer too small", KX_WSTR("Text"), RRF_RT_REG_SZ, ERROR_MORE_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is two bytes larger than the capacity passed in, and filled with 0xAB, so
        // both the zero-fill and a write past the fourth byte would show. For the too-small case,
        // "abc" with its terminator takes four 2-byte units, 8 bytes against 4.
        unsigned char buffer[6];
        std::memset(buffer, 0xAB, sizeof(buffer));
        // Set again for each case because a failed read leaves it at 0.
        DWORD size = 4;
        EXPECT_EQ(ReadConfigValue(c.value, c.types, buffer, &size), c.code);
        EXPECT_EQ(size, 0u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;
        EXPECT_EQ(buffer[4], 0xAB) << "nothing beyond the capacity is touched";
    }
}

TEST_F(ConfigurationTest, ReadConfigValueWithoutTheKeyIsFileNotFound) {
    WriteConfig("", false);
    // Starts at 7 so that the 0 checked below proves the zero-fill happens even when the key
    // itself is absent.
    DWORD value = 7;
    DWORD size = sizeof(value);
    EXPECT_EQ(ReadConfigValue(KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, &value, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(value, 0u);
}

TEST_F(ConfigurationTest, ReadConfigValueRefusesNullArgumentsWithoutReading) {
    // A registry file that cannot be read would fail any read that got as far.
    std::ofstream(registry_, std::ios::trunc) << "not a registry file\n";
    // A read that failed would zero-fill the value: a marker that survives
    // shows none was made.
    DWORD value = 0x5A5A5A5A;
    DWORD size = sizeof(value);
    // One argument is null in each of the three calls. The result is E_FAIL rather than a registry
    // code, and the size is not zeroed as it is after a failed read.
    EXPECT_EQ(ReadConfigValue(nullptr, RRF_RT_REG_DWORD, &value, &size), E_FAIL);
    EXPECT_EQ(ReadConfigValue(KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, nullptr, &size), E_FAIL);
    EXPECT_EQ(ReadConfigValue(KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, &value, nullptr), E_FAIL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value, 0x5A5A5A5Au);
}

TEST_F(ConfigurationTest, KeywordLimitsAreReadInOrder) {
    WriteConfig("\"MaxNumKeywords\"=dword:00000003\r\n\"MaxNumUsers\"=dword:00000002");
    KeywordDetectorAdapter& adapter = NewAdapter();
    EXPECT_EQ(ReadKeywordLimits(adapter), S_OK);
    EXPECT_EQ(adapter.max_num_keywords, 3u);
    EXPECT_EQ(adapter.max_num_users, 2u);

    // MaxNumKeywords is stored before MaxNumUsers is looked up, so the failing call still changes
    // the first limit from 3 to 5. A caller must not take an error to mean that the limits are
    // unchanged.
    WriteConfig("\"MaxNumKeywords\"=dword:00000005");
    EXPECT_EQ(ReadKeywordLimits(adapter), ERROR_FILE_NOT_FOUND) << "MaxNumUsers missing";
    EXPECT_EQ(adapter.max_num_keywords, 5u) << "re-read at every call";

    // MaxNumUsers is valid here, so the error can come from the first value alone.
    WriteConfig("\"MaxNumKeywords\"=\"3\"\r\n\"MaxNumUsers\"=dword:00000002");
    EXPECT_EQ(ReadKeywordLimits(adapter), ERROR_UNSUPPORTED_TYPE) << "a string is not a DWORD";
}

TEST_F(ConfigurationTest, BaseModelRootNamesAFolder) {
    fs::create_directories(folder_ / "models");
    const std::string root = (folder_ / "models").string();
    WriteConfig("\"BaseSoundModelRootDirPath\"=\"" + Escaped(root) + "\"");
    KeywordDetectorAdapter& adapter = NewAdapter();
    // Baseline taken after creation, so whatever the new object already holds does not count
    // against the root buffer.
    const LONG live = adapter.live_allocations;
    ASSERT_EQ(ReadBaseModelRoot(adapter), S_OK);
    ASSERT_NE(adapter.base_model_root, nullptr);
    EXPECT_EQ(RootOf(adapter), root);
    EXPECT_EQ(adapter.live_allocations, live + 1);

    // A second read replaces the buffer rather than adding one.
    ASSERT_EQ(ReadBaseModelRoot(adapter), S_OK);
    EXPECT_EQ(adapter.live_allocations, live + 1);
}

TEST_F(ConfigurationTest, BaseModelRootFailuresLeaveNoRoot) {
    std::ofstream(folder_ / "a-file") << "x";
    fs::create_directories(folder_ / "models");
    const std::string good = "\"BaseSoundModelRootDirPath\"=\"" + Escaped((folder_ / "models").string()) + "\"";
    struct Case {
        const char* name;
        std::string values;
        HRESULT result;
    } const cases[] = {
        {"a file, not a folder", "\"BaseSoundModelRootDirPath\"=\"" + Escaped((folder_ / "a-file").string()) + "\"",
         ERROR_PATH_NOT_FOUND},
        {"a folder that does not exist",
         "\"BaseSoundModelRootDirPath\"=\"" + Escaped((folder_ / "nowhere").string()) + "\"", ERROR_PATH_NOT_FOUND},
        {"missing", "", ERROR_FILE_NOT_FOUND},
        {"not a string", "\"BaseSoundModelRootDirPath\"=dword:00000001", ERROR_UNSUPPORTED_TYPE},
        {"100 characters", "\"BaseSoundModelRootDirPath\"=\"/" + std::string(99, 'r') + "\"", ERROR_MORE_DATA},
    };
    // The last case is a slash and 99 letters, 100 characters in all, one more than the longest
    // root that fits. That folder does not exist either, so ERROR_MORE_DATA shows that the length
    // is refused before the folder is looked for.
    KeywordDetectorAdapter& adapter = NewAdapter();
    const LONG live = adapter.live_allocations;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good read comes first in each round, so the failing read has a root to drop. The count
        // returning to the baseline shows that the old buffer was freed, not just forgotten.
        WriteConfig(good);
        ASSERT_EQ(ReadBaseModelRoot(adapter), S_OK);
        WriteConfig(c.values);
        EXPECT_EQ(ReadBaseModelRoot(adapter), c.result);
        EXPECT_EQ(adapter.base_model_root, nullptr);
        EXPECT_EQ(adapter.live_allocations, live);
    }
}

TEST_F(ConfigurationTest, BaseModelRootOf99CharactersFits) {
    std::string root = folder_.string() + "/";
    // Pads the last path component so the full path has exactly 99 characters: a prefix of 60 gets
    // 39 letters. The temporary folder's path must leave room for this, because the subtraction is
    // unsigned.
    root += std::string(99 - root.size(), 'd');
    ASSERT_EQ(root.size(), 99u);
    fs::create_directories(root);
    WriteConfig("\"BaseSoundModelRootDirPath\"=\"" + Escaped(root) + "\"");
    KeywordDetectorAdapter& adapter = NewAdapter();
    ASSERT_EQ(ReadBaseModelRoot(adapter), S_OK);
    EXPECT_EQ(RootOf(adapter), root);
}

TEST_F(ConfigurationTest, DetectionModeOtherThanThreeOrFourBecomesOne) {
    const struct {
        const char* value;
        ULONG mode;
    } cases[] = {{"00000000", 1}, {"00000001", 1}, {"00000002", 1}, {"00000003", 3},
                 {"00000004", 4}, {"00000005", 1}, {"ffffffff", 1}, {"80000003", 1}};
    // One adapter serves all the cases, so the step from 4 to 5 shows that an unknown mode
    // overwrites the earlier one with 1 instead of keeping it. The values ffffffff and 80000003
    // show that the full 32 bits are compared, not just the low byte.
    KeywordDetectorAdapter& adapter = NewAdapter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WriteConfig(
            "\"VedraAppId\"=dword:00000011\r\n\"VedraPowerType\"=dword:00000022\r\n"
            "\"VedraDetectionMode\"=dword:" +
            std::string(c.value));
        ASSERT_EQ(ReadArmingValues(adapter), S_OK);
        EXPECT_EQ(adapter.vedra_detection_mode, c.mode);
        EXPECT_EQ(adapter.vedra_app_id, 0x11u);
        EXPECT_EQ(adapter.vedra_power_type, 0x22u);
    }
}

TEST_F(ConfigurationTest, DetectionModeAbsentIsOne) {
    WriteConfig("\"VedraAppId\"=dword:00000001\r\n\"VedraPowerType\"=dword:00000002");
    // Unlike the other two arming values, an absent mode is no error: the read succeeds and
    // replaces the initial 2 with 1.
    KeywordDetectorAdapter& adapter = NewAdapter();
    EXPECT_EQ(adapter.vedra_detection_mode, 2u) << "the object starts at 2";
    ASSERT_EQ(ReadArmingValues(adapter), S_OK);
    EXPECT_EQ(adapter.vedra_detection_mode, 1u);
}

TEST_F(ConfigurationTest, MissingArmingValueStopsTheRead) {
    // The values are read in the order app id, power type, mode, and the first one missing ends
    // the read. Fields not yet reached keep their initial values, here 0 and 2, although the file
    // holds 2 and 4 for them.
    KeywordDetectorAdapter& adapter = NewAdapter();
    WriteConfig("\"VedraPowerType\"=dword:00000002\r\n\"VedraDetectionMode\"=dword:00000004");
    EXPECT_EQ(ReadArmingValues(adapter), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(adapter.vedra_power_type, 0u) << "read after VedraAppId only";
    EXPECT_EQ(adapter.vedra_detection_mode, 2u);

    // Now the second value is missing: the app id has already been stored, while the mode in the
    // file is never reached.
    WriteConfig("\"VedraAppId\"=dword:00000001\r\n\"VedraDetectionMode\"=dword:00000004");
    EXPECT_EQ(ReadArmingValues(adapter), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(adapter.vedra_app_id, 1u);
    EXPECT_EQ(adapter.vedra_detection_mode, 2u);
}

TEST_F(ConfigurationTest, DumpSettingIsReadWhenTheObjectIsCreated) {
    EXPECT_EQ(NewAdapter().dump_sound_model_data, 0u) << "absent: no dumps";

    WriteConfig("\"DumpSoundModelData\"=dword:00000001");
    KeywordDetectorAdapter& early = NewAdapter();
    EXPECT_EQ(early.dump_sound_model_data, 1u);

    // Binary data is taken as a little-endian DWORD, so 07,00,00,00 gives 7. The file must be
    // written before NewAdapter, since later changes do not reach an existing object.
    WriteConfig("\"DumpSoundModelData\"=hex:07,00,00,00");
    EXPECT_EQ(NewAdapter().dump_sound_model_data, 7u) << "a 4-byte binary value";
    EXPECT_EQ(early.dump_sound_model_data, 1u) << "an existing object keeps its value";

    // A setting of the wrong size or type does not make creation fail; the object just starts with
    // dumps off.
    WriteConfig("\"DumpSoundModelData\"=hex:07,00");
    EXPECT_EQ(NewAdapter().dump_sound_model_data, 0u) << "a binary value of another size";

    WriteConfig("\"DumpSoundModelData\"=\"1\"");
    EXPECT_EQ(NewAdapter().dump_sound_model_data, 0u) << "a string";
}

}  // namespace
