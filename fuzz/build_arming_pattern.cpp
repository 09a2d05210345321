// Fuzz target: BuildArmingPatternData through the adapter's COM interface,
// with the input as the user model data stream, over a base model store of
// two languages (en-US: "hello" 1 and "computer" 2; de-DE: "hallo" 3). Each
// input is armed for one selector, for two of one language, and for two
// languages. A success must hand out a pattern whose sizes describe it; a
// failure must answer the general failure with no pattern. The stream is
// only read, and every block the adapter took is given back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapter/arming_pattern.h"
#include "adapter/keyword_detector_adapter.h"
#include "platform/media_foundation.h"
#include "platform/stream.h"
#include "platform/task_memory.h"
#include "tests/support/base_model_store.h"

namespace {

constexpr HRESULT kGenFailure = static_cast<HRESULT>(0x8007001Fu);
constexpr LANGID kEnglish = 0x0409;
constexpr LANGID kGerman = 0x0407;

KeywordDetectorAdapter* g_adapter = nullptr;
kxtest::BaseModelStoreFolder* g_store = nullptr;

[[noreturn]] void Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "build arming pattern: %s (0x%08X)\n", what, static_cast<uint32_t>(hr));
    std::abort();
}

std::vector<uint8_t> Contents(IStream* stream) {
    STATSTG stat = {};
    if (stream->Stat(&stat, STATFLAG_NONAME) != S_OK) Fail("stat", E_FAIL);
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero = {};
    if (stream->Seek(zero, STREAM_SEEK_SET, nullptr) != S_OK) Fail("seek", E_FAIL);
    ULONG read = 0;
    if (!bytes.empty() &&
        (stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read) != S_OK || read != bytes.size())) {
        Fail("read", E_FAIL);
    }
    return bytes;
}

void Arm(IStream* stream, std::vector<KEYWORDSELECTOR> selectors) {
    const LONG live = g_adapter->live_allocations;
    SOUNDDETECTOR_PATTERNHEADER* pattern = reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(&selectors);
    IKeywordDetectorOemAdapter* adapter = g_adapter;
    const HRESULT hr =
        adapter->BuildArmingPatternData(stream, selectors.data(), static_cast<ULONG>(selectors.size()), &pattern);
    if (hr == S_OK) {
        if (pattern == nullptr) Fail("success without a pattern", hr);
        ArmingPatternView view;
        if (!ReadArmingPattern(reinterpret_cast<const uint8_t*>(pattern), pattern->Size, &view)) {
            Fail("a pattern whose sizes do not describe it", hr);
        }
        if (view.layout.keyword_count == 0) Fail("a pattern without keywords", hr);
        // Task memory, freed as the platform frees it.
        CoTaskMemFree(pattern);
        if (g_adapter->live_allocations != live + 1) Fail("blocks left behind besides the pattern", hr);
        // The pattern left through the interface: the platform owns it now.
        g_adapter->live_allocations = live;
    } else {
        if (hr != kGenFailure) Fail("unexpected result", hr);
        if (pattern != nullptr) Fail("a failure handed out a pattern", hr);
        if (g_adapter->live_allocations != live) Fail("a block was not given back", hr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Destroyed as the program ends, which removes the store's folder.
    static kxtest::BaseModelStoreFolder store;
    g_store = &store;
    g_store->Add(kxtest::MakeLanguageFolder("en-US", kEnglish, {{1, "hello"}, {2, "computer"}}));
    g_store->Add(kxtest::MakeLanguageFolder("de-DE", kGerman, {{3, "hallo"}}));

    const std::string registry = (g_store->base() / "registry.reg").string();
    std::ofstream(registry, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config]\r\n"
           "\"MaxNumKeywords\"=dword:00000008\r\n"
           "\"MaxNumUsers\"=dword:00000008\r\n"
           "\"VedraAppId\"=dword:00000001\r\n"
           "\"VedraPowerType\"=dword:00000002\r\n"
           "\"BaseSoundModelRootDirPath\"=\""
        << g_store->root().string() << "\"\r\n";
    setenv("KXVEDRA_REGISTRY", registry.c_str(), 1);

    void* object = nullptr;
    if (KeywordDetectorAdapter::Create(IID_IKeywordDetectorOemAdapter, &object) != S_OK) Fail("no adapter", E_FAIL);
    g_adapter = static_cast<KeywordDetectorAdapter*>(static_cast<IKeywordDetectorOemAdapter*>(object));
    BOOL supports = FALSE;
    KEYWORDID* ids = nullptr;
    LANGID* languages = nullptr;
    ULONG id_count = 0, language_count = 0;
    IMFMediaType* type = nullptr;
    const HRESULT hr = g_adapter->GetCapabilities(&supports, &ids, &id_count, &languages, &language_count, &type);
    if (hr != S_OK) Fail("GetCapabilities", hr);
    CoTaskMemFree(ids);
    CoTaskMemFree(languages);
    type->Release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::vector<uint8_t> before(data, data + size);
    IStream* stream = SHCreateMemStream(before.empty() ? nullptr : before.data(), static_cast<UINT>(before.size()));
    if (stream == nullptr) return 0;
    Arm(stream, {{static_cast<KEYWORDID>(1), kEnglish}});
    Arm(stream, {{static_cast<KEYWORDID>(2), kEnglish}, {static_cast<KEYWORDID>(1), kEnglish}});
    Arm(stream, {{static_cast<KEYWORDID>(1), kEnglish}, {static_cast<KEYWORDID>(3), kGerman}});
    if (Contents(stream) != before) Fail("arming changed the stream", E_FAIL);
    stream->Release();
    return 0;
}
