// Fuzz target: the base model configuration parser over arbitrary text. Every
// input either parses into a record of the announced size, whose entry count
// respects the keyword limit, or fails without leaving a block behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/task_memory.h"
#include "platform/text_file.h"
#include "store/model_config.h"

namespace {

class CountingAllocator final : public BlockAllocator {
public:
    void* Allocate(size_t bytes) override {
        void* block = CoTaskMemAlloc(bytes);
        if (block != nullptr) ++live;
        return block;
    }
    void Free(void* block) override {
        if (block == nullptr) return;
        CoTaskMemFree(block);
        --live;
    }
    long live = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the keyword limit, so both sides of it are reached.
    const uint32_t max_num_keywords = size > 0 ? data[0] % 8 : 2;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TextFileReader reader;
    reader.OpenText(text.substr(size > 0 ? 1 : 0));
    CountingAllocator allocator;
    BaseModelConfig* config = nullptr;
    uint32_t config_size = 0;
    const HRESULT hr = ParseBaseModelConfig(&reader, max_num_keywords, allocator, &config, &config_size);
    if (SUCCEEDED(hr)) {
        if (config == nullptr || allocator.live != 1) std::abort();
        const uint32_t entries = config->keyword_table.entry_count;
        if (entries > max_num_keywords || config_size != BaseModelConfigSize(entries)) std::abort();
        if (config->model_name[kConfigNameMaxLength] != 0) std::abort();
        const KeywordEntry* entry = KeywordThresholdTableEntries(&config->keyword_table);
        for (uint32_t i = 0; i < entries; ++i) {
            if (std::memchr(entry[i].KeywordIDStr, 0, sizeof(entry[i].KeywordIDStr)) == nullptr) std::abort();
        }
        allocator.Free(config);
    } else if (config != nullptr || config_size != 0 || allocator.live != 0) {
        std::abort();
    }
    return 0;
}
