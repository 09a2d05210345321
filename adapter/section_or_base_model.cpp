/*
 * Fetches the two blocks a method works on, a model and its keyword table, from the user's stream,
 * or copies the table alone from the base configuration.
 */
#include "adapter/section_or_base_model.h"

#include <cstring>

#include "adapter/store_access.h"

HRESULT ReadLanguageSection(KeywordDetectorAdapter& adapter, IStream* stream, LANGID language, AdapterBlock& model,
                            AdapterBlock& table, uint32_t* model_version) {
    UserModelSectionHeader header = SectionHeaderFor(language);
    BYTE* model_bytes = nullptr;
    DWORD model_size = 0;
    KeywordThresholdTable* table_bytes = nullptr;
    DWORD table_size = 0;
    const HRESULT status =
        adapter.ReadUserModelSection(stream, &header, &model_bytes, &model_size, &table_bytes, &table_size);
    // With any other status the blocks and *model_version are left untouched.
    if (status == S_OK) {
        model.Reset(model_bytes, model_size);
        table.Reset(table_bytes, table_size);
        *model_version = header.model_version;
    }
    return status;
}

HRESULT CopyBaseKeywordTable(const BaseModelConfig& config, AdapterBlock& table) {
    // The size follows entry_count, so the copy takes in the entries as well as the fixed fields.
    const uint64_t bytes = KeywordThresholdTableSize(config.keyword_table.entry_count);
    if (!table.Allocate(static_cast<SIZE_T>(bytes))) return E_OUTOFMEMORY;
    std::memcpy(table.get(), &config.keyword_table, static_cast<size_t>(bytes));
    return S_OK;
}
