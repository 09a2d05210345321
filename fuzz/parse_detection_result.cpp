// Fuzz target: ParseDetectionResultData through the adapter's COM interface,
// with the input as the detection result block. The block is handed over in
// a heap allocation of exactly the size its header claims (the platform's
// contract), so any read outside it is a sanitizer report. Every call must
// answer one of the method's results, clear the counters, clear the answer
// on a decoding failure and give back every block it took.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "adapter/keyword_detector_adapter.h"
#include "platform/stream.h"
#include "tests/support/temporary_folder.h"

namespace {

constexpr HRESULT kGenFailure = static_cast<HRESULT>(0x8007001Fu);
constexpr HRESULT kRetry = static_cast<HRESULT>(0x800704D5u);
// Blocks claiming more than this are handed over at their real size.
constexpr uint32_t kLargestBlock = 1u << 20;

KeywordDetectorAdapter* g_adapter = nullptr;
IStream* g_stream = nullptr;

[[noreturn]] void Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "parse detection result: %s (0x%08X)\n", what, static_cast<uint32_t>(hr));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A registry of its own without the configuration key: no dumps.
    // Destroyed as the program ends, which removes the folder.
    static kxtest::TemporaryFolder folder("kx-fuzz-parse");
    const std::string registry = folder / "registry.reg";
    std::ofstream(registry) << "Windows Registry Editor Version 5.00\r\n\r\n";
    setenv("KXVEDRA_REGISTRY", registry.c_str(), 1);
    void* object = nullptr;
    if (KeywordDetectorAdapter::Create(IID_IKeywordDetectorOemAdapter, &object) != S_OK) Fail("no adapter", E_FAIL);
    g_adapter = static_cast<KeywordDetectorAdapter*>(static_cast<IKeywordDetectorOemAdapter*>(object));
    g_stream = SHCreateMemStream(nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kLargestBlock) return 0;
    uint32_t claimed = 0;
    if (size >= 4) std::memcpy(&claimed, data, 4);
    // The platform's header (20 bytes) is always there; beyond it the block
    // is as long as its Size says.
    size_t block_size = size < sizeof(SOUNDDETECTOR_PATTERNHEADER) ? sizeof(SOUNDDETECTOR_PATTERNHEADER) : size;
    bool set_size = false;
    if (claimed >= sizeof(SOUNDDETECTOR_PATTERNHEADER) && claimed <= kLargestBlock) {
        block_size = claimed;
    } else if (claimed > kLargestBlock) {
        set_size = true;
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[block_size]());
    std::memcpy(block.get(), data, size < block_size ? size : block_size);
    if (set_size) {
        const uint32_t real = static_cast<uint32_t>(block_size);
        std::memcpy(block.get(), &real, 4);
    }

    const LONG live = g_adapter->live_allocations;
    KEYWORDID keyword = static_cast<KEYWORDID>(0xAAAA);
    LANGID language = 0xAAAA;
    BOOL match = 0xAA;
    ULONGLONG start = 1, end = 2;
    IKeywordDetectorOemAdapter* adapter = g_adapter;
    const HRESULT hr =
        adapter->ParseDetectionResultData(g_stream, reinterpret_cast<SOUNDDETECTOR_PATTERNHEADER*>(block.get()),
                                          &keyword, &language, &match, &start, &end);
    if (start != 0 || end != 0) Fail("counters not cleared", hr);
    if (hr == kGenFailure) {
        if (keyword != KwInvalid || language != 0 || match != FALSE) Fail("answer not cleared", hr);
    } else if (hr == S_OK) {
        if (match != TRUE && match != FALSE) Fail("user match neither TRUE nor FALSE", hr);
    } else if (hr == E_INVALIDARG || hr == E_FAIL || hr == kRetry) {
        if (keyword != static_cast<KEYWORDID>(0xAAAA) || language != 0xAAAA || match != 0xAA) {
            Fail("header fault wrote the answer", hr);
        }
    } else {
        Fail("unexpected result", hr);
    }
    if (g_adapter->live_allocations != live) Fail("a block was not given back", hr);
    return 0;
}
