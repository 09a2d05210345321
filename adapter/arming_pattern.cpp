/*
 * Turns three counts into the byte offsets of an arming pattern, fills a block according to them,
 * and reads such a block back with checks. PlanArmingPattern comes first: its layout fixes the
 * block size the caller must allocate, and WriteArmingPattern refuses a different one. Reading
 * goes the other way: ReadArmingPattern recovers the counts from the header, plans the layout
 * again and compares it with the block. The resulting view, like a KeywordTableView, only borrows
 * the bytes, so the block must outlive it and the lookups made through it.
 */
#include "adapter/arming_pattern.h"

#include "adapter/keyword_detector_oem_adapter.h"

namespace {

constexpr uint64_t kHeaderSize = sizeof(ArmingPatternHeader);
constexpr uint64_t kRecordSize = sizeof(KeywordThresholdRecord);
constexpr uint64_t kEntrySize = sizeof(KeywordEntry);

}  // namespace

// Adds up the piece sizes in 64 bits, so no sum can wrap before the limit is tested. With a model
// of 1000 bytes, 2 keywords and 1 pair, the model starts at 68, the 12 threshold bytes at 1068,
// the 448 table bytes at 1080 and the summary at 1528, for a total of 1538.
bool PlanArmingPattern(uint32_t model_size, uint32_t keyword_count, uint32_t pair_count, ArmingPatternLayout* layout) {
    if (layout == nullptr) return false;
    const uint64_t thresholds = 4ull * (uint64_t{keyword_count} + pair_count);
    const uint64_t model_offset = kHeaderSize;
    const uint64_t threshold_offset = model_offset + model_size;
    const uint64_t table_offset = threshold_offset + thresholds;
    const uint64_t summary_offset = table_offset + KeywordTableSize(keyword_count);
    const uint64_t total = summary_offset + ModelSummarySize(keyword_count);
    // The offsets never decrease, so a total that fits in 32 bits proves that the narrowing casts
    // below lose nothing.
    if (total > 0xFFFFFFFFull) return false;
    layout->keyword_count = keyword_count;
    layout->pair_count = pair_count;
    layout->model_size = model_size;
    layout->model_offset = static_cast<uint32_t>(model_offset);
    layout->threshold_offset = static_cast<uint32_t>(threshold_offset);
    layout->table_offset = static_cast<uint32_t>(table_offset);
    layout->summary_offset = static_cast<uint32_t>(summary_offset);
    layout->total_size = static_cast<uint32_t>(total);
    return true;
}

bool WriteArmingPattern(const ArmingPatternLayout& layout, const ArmingPatternContent& content, uint8_t* block,
                        uint32_t block_size) {
    const uint64_t f = layout.keyword_count;
    const uint64_t h = f + layout.pair_count;
    // The thresholds may be null only when there is neither a keyword nor a pair, and the keyword
    // arrays only when F is 0.
    if (block == nullptr || block_size != layout.total_size || content.model == nullptr ||
        (h != 0 && content.thresholds == nullptr) ||
        (f != 0 && (content.records == nullptr || content.entries == nullptr || content.languages == nullptr))) {
        return false;
    }
    ArmingPatternHeader header = {};
    header.size = layout.total_size;
    header.pattern_type = CLSID_KxVedraSoundModel;
    header.application_id = content.application_id;
    header.sample_rate = kPatternSampleRate;
    header.power_type = content.power_type;
    header.type = CLSID_KxVedraSoundModel;
    header.model_size = layout.model_size;
    header.detection_mode = content.detection_mode;
    header.threshold_count = static_cast<uint32_t>(h);
    header.keyword_table_size = static_cast<uint32_t>(KeywordTableSize(f));
    header.summary_size = static_cast<uint32_t>(ModelSummarySize(f));

    const uint16_t counts[3] = {static_cast<uint16_t>(f), content.user_count, static_cast<uint16_t>(layout.pair_count)};
    const uint64_t entries_offset = layout.table_offset + kRecordSize * f;
    return WriteBlock(block, block_size, 0, &header, sizeof(header)) &&
           WriteBlock(block, block_size, layout.model_offset, content.model, layout.model_size) &&
           WriteBlock(block, block_size, layout.threshold_offset, content.thresholds, 4 * h) &&
           WriteBlock(block, block_size, layout.table_offset, content.records, kRecordSize * f) &&
           WriteBlock(block, block_size, entries_offset, content.entries, kEntrySize * f) &&
           WriteBlock(block, block_size, layout.summary_offset, counts, sizeof(counts)) &&
           WriteBlock(block, block_size, layout.summary_offset + sizeof(counts), content.languages, 2 * f);
}

bool ReadArmingPattern(const uint8_t* block, uint32_t block_size, ArmingPatternView* view) {
    if (view == nullptr) return false;
    ArmingPatternHeader header;
    if (!ReadBlock(block, block_size, 0, &header, sizeof(header))) return false;
    if (header.size != block_size || !IsEqualGUID(header.pattern_type, CLSID_KxVedraSoundModel) ||
        !IsEqualGUID(header.type, CLSID_KxVedraSoundModel)) {
        return false;
    }
    const uint64_t table_bytes_per_keyword = kRecordSize + kEntrySize;
    if (header.keyword_table_size % table_bytes_per_keyword != 0) return false;
    // The header holds no F, so it is derived from the table size, and P is what the threshold
    // count leaves: 448 table bytes and 3 thresholds give F = 2 and P = 1.
    const uint64_t f = header.keyword_table_size / table_bytes_per_keyword;
    // A threshold count below F must be refused here, because the unsigned subtraction that
    // follows would wrap. The 0xFFFF limits on F and P match the 16-bit counts of the summary.
    if (f > 0xFFFF || header.summary_size != ModelSummarySize(f) || header.threshold_count < f) return false;
    const uint64_t p = header.threshold_count - f;
    ArmingPatternLayout layout;
    if (p > 0xFFFF ||
        !PlanArmingPattern(header.model_size, static_cast<uint32_t>(f), static_cast<uint32_t>(p), &layout) ||
        layout.total_size != block_size) {
        return false;
    }
    uint16_t counts[3];
    if (!ReadBlock(block, block_size, layout.summary_offset, counts, sizeof(counts)) || counts[0] != f ||
        counts[2] != p) {
        return false;
    }
    // The view is filled only after the last check, so a refused block leaves it as it was.
    view->block = block;
    view->header = header;
    view->layout = layout;
    view->user_count = counts[1];
    return true;
}

bool ReadPatternThreshold(const ArmingPatternView& view, uint32_t index, uint32_t* threshold) {
    if (threshold == nullptr || uint64_t{index} >= uint64_t{view.layout.keyword_count} + view.layout.pair_count) {
        return false;
    }
    return ReadBlock(view.block, view.layout.total_size, view.layout.threshold_offset + 4ull * index, threshold, 4);
}

bool ReadPatternLanguage(const ArmingPatternView& view, uint32_t index, uint16_t* language) {
    if (language == nullptr || index >= view.layout.keyword_count) return false;
    // Three 16-bit counts precede the first language, hence the 6; language 1 lies at
    // summary_offset + 8.
    return ReadBlock(view.block, view.layout.total_size, view.layout.summary_offset + 6ull + 2ull * index, language, 2);
}

bool MakeKeywordTableView(const uint8_t* bytes, uint32_t size, uint32_t keyword_count, KeywordTableView* view) {
    if (view == nullptr || bytes == nullptr || size != KeywordTableSize(keyword_count)) return false;
    view->bytes = bytes;
    view->size = size;
    view->keyword_count = keyword_count;
    return true;
}

// Makes no check of its own: the view must come from a successful ReadArmingPattern, which bounds
// F and so keeps the table size within 32 bits.
KeywordTableView PatternKeywordTable(const ArmingPatternView& view) {
    KeywordTableView table;
    table.bytes = view.block + view.layout.table_offset;
    table.size = static_cast<uint32_t>(KeywordTableSize(view.layout.keyword_count));
    table.keyword_count = view.layout.keyword_count;
    return table;
}

bool ReadKeywordRecord(const KeywordTableView& table, uint32_t index, KeywordThresholdRecord* record) {
    if (record == nullptr || index >= table.keyword_count) return false;
    return ReadBlock(table.bytes, table.size, kRecordSize * index, record, kRecordSize);
}

bool ReadKeywordEntry(const KeywordTableView& table, uint32_t index, KeywordEntry* entry) {
    if (entry == nullptr || index >= table.keyword_count) return false;
    // The entries start after all F records: with 2 keywords, entry 1 lies at 2 * 20 + 204 = 244.
    return ReadBlock(table.bytes, table.size, kRecordSize * table.keyword_count + kEntrySize * index, entry,
                     kEntrySize);
}
