// Base model discovery over real folders: loading one language, the scan
// that GetCapabilities reports, path limits and the debug dump writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32_error.h"
#include "store/base_model_store.h"
#include "store_fixture.h"

namespace {

using kxtest::ConfiguredKeyword;
using kxtest::MakeLanguageFolder;
using storetest::Wide;

// Runs base model loading, the language scan, path building and the dump writer against real
// folders on disk. The fixture's Load and Enumerate wrap the two store calls and check on each
// failure that the outputs were cleared. A successful Load hands its blocks to the test, which
// gives them back with Release, while Enumerate copies its arrays into vectors and frees them
// itself. All allocations pass through one counting allocator, whose live count exposes leaks and
// whose fail_at makes a chosen allocation fail.
std::vector<uint8_t> ReadHostFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One LoadBaseModel call, owning what it returns.
struct Loaded {
    // Starts as a code that no test expects, so a result that was never filled in cannot pass for
    // a real one.
    HRESULT hr = E_UNEXPECTED;
    BaseModelConfig* config = nullptr;
    BYTE* model = nullptr;
    DWORD model_size = 0;
};

class BaseModelDiscovery : public storetest::StoreTest {
protected:
    Loaded Load(LCID language, const BaseModelStore& store) {
        Loaded out;
        out.hr = LoadBaseModel(store, language, &out.config, &out.model, &out.model_size);
        // The test is against S_OK and not the sign of the code, because some failures are plain
        // Win32 codes. ERROR_FILE_NOT_FOUND is 2, for instance, which SUCCEEDED would accept.
        if (out.hr != S_OK) {
            EXPECT_EQ(out.config, nullptr);
            EXPECT_EQ(out.model, nullptr);
            EXPECT_EQ(out.model_size, 0u);
        }
        return out;
    }
    // Returns both blocks to the allocator that made them. It is also called after failed loads,
    // where both pointers are null.
    void Release(Loaded& loaded) {
        allocator_.Free(loaded.config);
        allocator_.Free(loaded.model);
        // Clearing the struct drops the freed pointers, so a second Release would not free the
        // blocks twice.
        loaded = Loaded{};
    }

    // One scan, owning its arrays.
    struct Scan {
        HRESULT hr = E_UNEXPECTED;
        std::vector<uint32_t> ids;
        std::vector<uint16_t> languages;
    };
    // Runs one scan and turns its raw arrays into vectors, so the result stays usable after the
    // blocks are freed. The ids and languages have separate counts and are not parallel: three
    // keywords in two folders give three ids and two languages.
    Scan Enumerate(const BaseModelStore& store) {
        Scan scan;
        uint32_t* ids = nullptr;
        uint16_t* languages = nullptr;
        // The counts start at 99 so that a failing scan which leaves them untouched is noticed.
        ULONG id_count = 99, language_count = 99;
        scan.hr = EnumerateBaseModels(store, &ids, &id_count, &languages, &language_count);
        if (scan.hr != S_OK) {
            EXPECT_EQ(ids, nullptr);
            EXPECT_EQ(languages, nullptr);
            EXPECT_EQ(id_count, 0u);
            EXPECT_EQ(language_count, 0u);
        } else {
            scan.ids.assign(ids, ids + id_count);
            scan.languages.assign(languages, languages + language_count);
        }
        // Freed on both paths; after a failure the pointers are null.
        allocator_.Free(ids);
        allocator_.Free(languages);
        return scan;
    }
};

TEST_F(BaseModelDiscovery, LoadBaseModelReturnsTheRecordAndTheWholeModelFile) {
    kxtest::LanguageFolder folder = MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}, {2, "computer"}});
    // The version and the file name are chosen here so that the checks below show them arriving
    // through the config.
    folder.model_version = 9;
    folder.model_file = "en-US-base.bin";
    const std::vector<uint8_t> model = folder_.Add(folder);

    Loaded loaded = Load(0x0409, Store());
    ASSERT_EQ(loaded.hr, S_OK);
    // The record and the model file are one block each. The keyword entries have no block of their
    // own, so they go away with the record.
    EXPECT_EQ(allocator_.live, 2);
    EXPECT_EQ(std::vector<uint8_t>(loaded.model, loaded.model + loaded.model_size), model);
    EXPECT_EQ(loaded.config->model_version, 9u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(loaded.config->model_name)), u"en-US-base.bin");
    ASSERT_EQ(loaded.config->keyword_table.entry_count, 2u);
    const KeywordEntry* entries = KeywordThresholdTableEntries(&loaded.config->keyword_table);
    EXPECT_EQ(entries[1].KeywordId, 2u);
    EXPECT_STREQ(entries[1].KeywordIDStr, "computer");
    Release(loaded);
}

TEST_F(BaseModelDiscovery, LoadBaseModelFailures) {
    folder_.Add(MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}}));
    kxtest::LanguageFolder no_model = MakeLanguageFolder("de-DE", 0x0407, {{1, "hallo"}});
    no_model.write_model = false;
    folder_.Add(no_model);
    kxtest::LanguageFolder no_config = MakeLanguageFolder("fr-FR", 0x040C, {{1, "salut"}});
    no_config.write_config = false;
    folder_.Add(no_config);
    folder_.Add(MakeLanguageFolder("it-IT", 0x0410, {{1, "ciao"}}));
    // Replaces the model that Add wrote with a file of zero bytes: it opens, but holds nothing to
    // load.
    folder_.WriteFile("it-IT/model.bin", std::string());
    folder_.Add(MakeLanguageFolder("es-ES", 0x0C0A, {{1, "hola"}}));
    // The config gives ids for two keywords but a phrase for only the first.
    folder_.WriteFile("es-ES/config", "MODEL_NAME:model.bin\nKeywordId1:1\nKeywordId2:2\nKeywordIDStr1:hola\n");
    folder_.AddDirectory("pt-PT");
    // With no model name the path to open ends at the folder itself, and Windows answers an
    // attempt to open a folder as a file with access denied.
    folder_.WriteFile("pt-PT/config", "// nothing but a remark\n");

    const BaseModelStore store = Store();
    struct Case {
        const char* name;
        LCID language;
        HRESULT expected;
    };
    // The codes differ by stage: a missing model file keeps its Win32 code, while a missing config
    // is a plain E_FAIL. The last identifier, 0x0411, is Japanese, for which no folder was made.
    const std::vector<Case> cases = {
        {"language 0", 0, E_FAIL},
        {"an identifier without a locale name", 0x7FFE, ERROR_INVALID_PARAMETER},
        {"a folder without its model file", 0x0407, ERROR_FILE_NOT_FOUND},
        {"a folder without config", 0x040C, E_FAIL},
        {"an empty model file", 0x0410, E_FAIL},
        {"a config the parser refuses", 0x0C0A, E_FAIL},
        {"a config naming no model file (a folder is opened)", 0x0816, ERROR_ACCESS_DENIED},
        {"no folder for the language", 0x0411, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.language, store).hr, c.expected);
    }
    // Several of these loads fail late, after the config was read, so this shows that whatever
    // they had allocated was given back.
    EXPECT_EQ(allocator_.live, 0);

    // From here the language is the intact en-US folder, so the store settings or the arguments
    // alone cause the failure.
    EXPECT_EQ(Load(0x0409, BaseModelStore{allocator_, nullptr, 8, 4}).hr, E_FAIL) << "no root";
    // The folder configures one keyword and the limit is zero.
    EXPECT_EQ(Load(0x0409, Store(0)).hr, E_FAIL) << "more keywords than MaxNumKeywords";
    BaseModelConfig* config = nullptr;
    BYTE* model = nullptr;
    EXPECT_EQ(LoadBaseModel(store, 0x0409, &config, &model, nullptr), E_FAIL);
}

TEST_F(BaseModelDiscovery, EveryFailedAllocationOfALoadIsOutOfMemory) {
    folder_.Add(MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}}));
    Loaded loaded = Load(0x0409, Store());
    ASSERT_EQ(loaded.hr, S_OK);
    Release(loaded);
    // The complete load above tells how many allocations there are to fail. The loop relies on
    // each load making them in the same order.
    const long calls = allocator_.calls;
    for (long n = 1; n <= calls; ++n) {
        // fail_at counts from the last reset, so the counter must go back to zero before each
        // load; otherwise the chosen allocation would already be past.
        allocator_.calls = 0;
        allocator_.fail_at = n;
        EXPECT_EQ(Load(0x0409, Store()).hr, E_OUTOFMEMORY) << "allocation " << n;
        // A failure at allocation n must also release the blocks of the n - 1 before it.
        EXPECT_EQ(allocator_.live, 0);
    }
}

TEST_F(BaseModelDiscovery, PathsThatDoNotFitAreRefusedNeverCut) {
    // root + "\en-US\" + name is exactly 259 characters, or one more.
    const std::string padding(60, 'p');
    // The 60 added characters keep the model name short enough whatever the base folder is: at
    // most 259 - 60 - 7 = 192 characters, below the limit checked further down.
    folder_.AddDirectory(padding);
    const std::string root = (folder_.root() / padding).string();
    const std::u16string wide_root = kxtest::ToUtf16(root);
    // The 7 is the length of "\en-US\". With a root of 100 characters the fitting name has 152.
    const size_t fitting = 259 - root.size() - 7;
    ASSERT_LE(fitting + 1, 199u) << "the model name stays within the configuration's limit";

    BaseModelStore store{allocator_, Wide(wide_root), 8, 4};
    for (const size_t length : {fitting, fitting + 1}) {
        SCOPED_TRACE(length);
        kxtest::LanguageFolder folder = MakeLanguageFolder(padding + "/en-US", 0x0409, {{1, "hello"}});
        // On the second pass the config is written again with a name one character longer, in the
        // same folder.
        folder.model_file = std::string(length, 'm');
        folder_.Add(folder);
        // The name cut to the buffer exists too, so a cut path would load.
        folder_.WriteFile(padding + "/en-US/" + std::string(fitting, 'm'), kxtest::BuildModel(folder.model));
        Loaded loaded = Load(0x0409, store);
        // Success on the longer name would mean that the shortened file was loaded in its place.
        EXPECT_EQ(loaded.hr, length == fitting ? S_OK : E_FAIL);
        Release(loaded);
    }

    WCHAR path[kStorePathCapacity];
    const std::u16string root_246(246, u'r'), root_247(247, u'r');
    // 246 + 1 + 5 + 1 + 6 is 259 characters, the longest path that fits together with its
    // terminator. One more in the root makes 260 and is refused.
    EXPECT_TRUE(BuildStorePath(path, Wide(root_246), KX_WSTR("en-US"), KX_WSTR("config")));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(path)).size(), 259u);
    EXPECT_FALSE(BuildStorePath(path, Wide(root_247), KX_WSTR("en-US"), KX_WSTR("config")));
    EXPECT_EQ(path[0], 0) << "no cut path is left behind";
    // The same limit seen through a load: the config path alone is too long, so the load fails
    // before any file matters.
    EXPECT_EQ(Load(0x0409, BaseModelStore{allocator_, Wide(root_247), 8, 4}).hr, E_FAIL);

    // The scan needs a root of fewer than 210 characters.
    const std::u16string root_209(209, u'r'), root_210(210, u'r');
    // No such folder exists. Getting "not found" shows that the length was accepted and the file
    // system was asked, whereas 210 characters are refused as an argument.
    EXPECT_EQ(Enumerate(BaseModelStore{allocator_, Wide(root_209), 8, 4}).hr, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Enumerate(BaseModelStore{allocator_, Wide(root_210), 8, 4}).hr, E_INVALIDARG);
    const std::u16string root_300(300, u'r');
    EXPECT_EQ(Enumerate(BaseModelStore{allocator_, Wide(root_300), 8, 4}).hr, E_INVALIDARG);
}

TEST_F(BaseModelDiscovery, ScanReportsTheLanguagesWhoseModelsTheirConfigsName) {
    folder_.Add(MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}, {2, "computer"}}));
    folder_.Add(MakeLanguageFolder("de-DE", 0x0407, {{3, "hallo"}}));
    // Folders that are not languages, with a usable config and model.
    folder_.Add(MakeLanguageFolder("models", 0x0409, {{4, "hello"}}));
    // The name has the shape of a locale but is none, so a usable config and model inside do not
    // help.
    folder_.Add(MakeLanguageFolder("xx-YY", 0x0409, {{5, "hello"}}));
    // A file that bears a locale name.
    folder_.WriteFile("it-IT", std::string("not a folder"));
    // A model whose keywords carry another language than the folder's.
    folder_.Add(MakeLanguageFolder("es-ES", 0x0409, {{6, "hola"}}));
    // A missing config and a missing model file.
    kxtest::LanguageFolder no_config = MakeLanguageFolder("fr-FR", 0x040C, {{7, "salut"}});
    no_config.write_config = false;
    folder_.Add(no_config);
    kxtest::LanguageFolder no_model = MakeLanguageFolder("ja-JP", 0x0411, {{8, "konnichiwa"}});
    no_model.write_model = false;
    folder_.Add(no_model);
    // A configuration that names no keyword of its model.
    folder_.Add(MakeLanguageFolder("ko-KR", 0x0412, {{9, "annyeong"}}));
    // The id matches the keyword but the phrase does not. Keywords are matched by phrase, so this
    // folder yields nothing.
    folder_.WriteFile("ko-KR/config", "MODEL_NAME:model.bin\nKeywordId1:9\nKeywordIDStr1:something else\n");

    // Folders that cannot be used are skipped, and the scan still succeeds with the others.
    const Scan scan = Enumerate(Store());
    ASSERT_EQ(scan.hr, S_OK);
    // The file system lists names in order without regard to case.
    EXPECT_EQ(scan.languages, (std::vector<uint16_t>{0x0407, 0x0409}));
    // Ids follow the order of the folders and then of the entries: 3 from de-DE, then 1 and 2 from
    // en-US.
    EXPECT_EQ(scan.ids, (std::vector<uint32_t>{3, 1, 2}));
}

TEST_F(BaseModelDiscovery, ScanKeepsEveryPairOfEveryLanguage) {
    struct Case {
        const char* name;
        std::vector<kxtest::LanguageFolder> folders;
        std::vector<uint32_t> ids;
        std::vector<uint16_t> languages;
    };
    // Ids are not merged: the same id in two folders appears twice, and two ids for one phrase
    // both stay. Languages are listed once per folder, and en-GB sorts before en-US.
    const std::vector<Case> cases = {
        {"two folders with the same KEYWORDID",
         {MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}}), MakeLanguageFolder("en-GB", 0x0809, {{1, "hello"}})},
         {1, 1},
         {0x0809, 0x0409}},
        {"two entries naming one phrase",
         {MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}, {5, "hello"}})},
         {1, 5},
         {0x0409}},
        {"a neutral language folder", {MakeLanguageFolder("en", 0x0009, {{2, "hello"}})}, {2}, {0x0009}},
        {"a folder name in other case", {MakeLanguageFolder("EN-us", 0x0409, {{3, "hello"}})}, {3}, {0x0409}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own root, so folders of an earlier case cannot add to the result.
        kxtest::BaseModelStoreFolder folder;
        for (const kxtest::LanguageFolder& language : c.folders) folder.Add(language);
        const std::u16string root = folder.root_utf16();
        const Scan scan = Enumerate(BaseModelStore{allocator_, Wide(root), 8, 4});
        ASSERT_EQ(scan.hr, S_OK);
        EXPECT_EQ(scan.ids, c.ids);
        EXPECT_EQ(scan.languages, c.languages);
    }
}

TEST_F(BaseModelDiscovery, ScanFailures) {
    // A root that exists but is empty gives E_FAIL; one that does not exist gives
    // ERROR_FILE_NOT_FOUND, as checked below.
    EXPECT_EQ(Enumerate(Store()).hr, E_FAIL) << "an empty root";

    folder_.Add(MakeLanguageFolder("models", 0x0409, {{1, "hello"}}));
    // The folder is Spanish but its keyword is marked 0x0409, so it is skipped like the folder
    // without a locale name.
    folder_.Add(MakeLanguageFolder("es-ES", 0x0409, {{6, "hola"}}));
    EXPECT_EQ(Enumerate(Store()).hr, E_FAIL) << "no folder yields a keyword";

    kxtest::BaseModelStoreFolder vanished;
    const std::u16string vanished_root = vanished.root_utf16();
    // The path is taken first and the folder removed afterwards, which leaves a well-formed path
    // to nothing.
    std::filesystem::remove_all(vanished.root());
    EXPECT_EQ(Enumerate(BaseModelStore{allocator_, Wide(vanished_root), 8, 4}).hr, ERROR_FILE_NOT_FOUND);

    folder_.WriteFile("a-file", std::string("x"));
    const std::u16string file_root = kxtest::ToUtf16((folder_.root() / "a-file").string());
    EXPECT_EQ(Enumerate(BaseModelStore{allocator_, Wide(file_root), 8, 4}).hr, ERROR_FILE_NOT_FOUND)
        << "a root that is a file";

    EXPECT_EQ(Enumerate(BaseModelStore{allocator_, nullptr, 8, 4}).hr, E_FAIL);
    uint32_t* ids = nullptr;
    ULONG count = 0;
    // The store is otherwise usable for a call; the missing languages pointer is what this call is
    // about.
    EXPECT_EQ(EnumerateBaseModels(Store(), &ids, &count, nullptr, &count), E_FAIL);
}

TEST_F(BaseModelDiscovery, EveryFailedAllocationOfTheScanIsOutOfMemory) {
    folder_.Add(MakeLanguageFolder("en-US", 0x0409, {{1, "hello"}, {2, "computer"}}));
    folder_.Add(MakeLanguageFolder("de-DE", 0x0407, {{3, "hallo"}}));
    ASSERT_EQ(Enumerate(Store()).hr, S_OK);
    const long calls = allocator_.calls;
    // Guards the loop below: with hardly any allocations counted it would pass while testing next
    // to nothing.
    ASSERT_GT(calls, 8);
    for (long n = 1; n <= calls; ++n) {
        allocator_.calls = 0;
        allocator_.fail_at = n;
        // A scan skips folders it cannot use, but running out of memory inside a folder must end
        // it. Otherwise a language would silently be missing from a successful result.
        EXPECT_EQ(Enumerate(Store()).hr, E_OUTOFMEMORY) << "allocation " << n;
        EXPECT_EQ(allocator_.live, 0);
    }
}

TEST_F(BaseModelDiscovery, DumpFileIsWrittenWholeAndReplaced) {
    const std::filesystem::path path = folder_.base() / "dump.bin";
    const std::u16string wide = kxtest::ToUtf16(path.string());
    // The second content is much shorter than the first, so writing over the old file without
    // cutting it would leave 997 old bytes behind.
    const std::vector<uint8_t> first(1000, 0xAA), second = {1, 2, 3};
    WriteDumpFile(Wide(wide), first.data(), static_cast<DWORD>(first.size()));
    EXPECT_EQ(ReadHostFile(path), first);
    WriteDumpFile(Wide(wide), second.data(), static_cast<DWORD>(second.size()));
    EXPECT_EQ(ReadHostFile(path), second) << "an existing file is replaced, not overwritten in place";

    // An empty size, null data and a null path are each ignored. No status is looked at here, so
    // the file on disk is the only evidence.
    WriteDumpFile(Wide(wide), second.data(), 0);
    WriteDumpFile(Wide(wide), nullptr, 3);
    WriteDumpFile(nullptr, second.data(), 3);
    EXPECT_EQ(ReadHostFile(path), second) << "nothing to write leaves the file alone";

    const std::u16string missing_folder = kxtest::ToUtf16((folder_.base() / "no" / "such" / "dump.bin").string());
    WriteDumpFile(Wide(missing_folder), second.data(), 3);
    // Looks for the topmost missing folder, since creating any part of the path would create that
    // one first.
    EXPECT_FALSE(std::filesystem::exists(folder_.base() / "no"));
}

}  // namespace
