/*
 * Takes a detection result block apart and builds one from its parts. The header is followed
 * without gaps by the event, model, keyword table and summary, so each part's place follows from
 * the sizes before it. A reader copies the header, checks its types and sizes, and only then
 * splits the block. A writer gets the total from PlanDetectionResult and passes
 * WriteDetectionResult a block of exactly that size.
 */
#include "adapter/detection_result.h"

#include "adapter/byte_block.h"
#include "adapter/keyword_detector_oem_adapter.h"

namespace {

constexpr uint64_t kHeaderSize = sizeof(DetectionResultHeader);

// Adds in 64 bits: two sizes of 0x80000000 would cancel out to 0 in 32 bits and look like an empty
// result.
uint64_t ContentTotal(uint64_t e, uint64_t m, uint64_t t, uint64_t s) { return kHeaderSize + e + m + t + s; }

}  // namespace

bool ReadDetectionResultHeader(const uint8_t* block, uint64_t block_size, DetectionResultHeader* header) {
    return header != nullptr && ReadBlock(block, block_size, 0, header, sizeof(*header));
}

bool DetectionResultTypesMatch(const DetectionResultHeader& header) {
    return IsEqualGUID(header.pattern_type, CLSID_KxVedraSoundModel) &&
           IsEqualGUID(header.type, CLSID_KxVedraSoundModel);
}

// Compares the header only with itself; whether the block really holds header.size bytes is for
// the caller to check.
bool DetectionResultSizesAddUp(const DetectionResultHeader& header) {
    return header.size ==
           ContentTotal(header.event_size, header.model_size, header.keyword_table_size, header.summary_size);
}

// Checks no bounds, so the sizes must have been verified against the block first. An empty model
// gives null, while any other empty part points to where the next one begins.
DetectionResultView SplitDetectionResult(const uint8_t* block, const DetectionResultHeader& header) {
    DetectionResultView view;
    view.header = header;
    const uint64_t event_offset = kHeaderSize;
    const uint64_t model_offset = event_offset + header.event_size;
    const uint64_t table_offset = model_offset + header.model_size;
    const uint64_t summary_offset = table_offset + header.keyword_table_size;
    view.event = block + event_offset;
    view.model = header.model_size != 0 ? block + model_offset : nullptr;
    view.keyword_table = block + table_offset;
    view.summary = block + summary_offset;
    return view;
}

bool ReadSummaryValue(const DetectionResultView& view, uint32_t index, uint16_t* value) {
    // Index 3 covers bytes 6 and 7, so it needs a summary of at least 8 bytes; with 7 it is
    // refused.
    return value != nullptr && ReadBlock(view.summary, view.header.summary_size, 2ull * index, value, 2);
}

bool PlanDetectionResult(const DetectionResultContent& content, uint32_t* total_size) {
    const uint64_t total =
        ContentTotal(content.event_size, content.model_size, content.keyword_table_size, content.summary_size);
    if (total_size == nullptr || total > 0xFFFFFFFFull) return false;
    *total_size = static_cast<uint32_t>(total);
    return true;
}

bool WriteDetectionResult(const DetectionResultContent& content, uint8_t* block, uint32_t block_size) {
    uint32_t total = 0;
    if (!PlanDetectionResult(content, &total) || total != block_size) return false;
    // Checked before the first write, so a missing part leaves the block untouched. A null part of
    // size 0 is fine, as WriteBlock then copies nothing.
    if ((content.event_size != 0 && content.event == nullptr) ||
        (content.model_size != 0 && content.model == nullptr) ||
        (content.keyword_table_size != 0 && content.keyword_table == nullptr) ||
        (content.summary_size != 0 && content.summary == nullptr)) {
        return false;
    }
    DetectionResultHeader header = {};
    header.size = total;
    header.pattern_type = CLSID_KxVedraSoundModel;
    header.status = content.status;
    header.event_size = content.event_size;
    header.type = CLSID_KxVedraSoundModel;
    header.model_size = content.model_size;
    header.keyword_table_size = content.keyword_table_size;
    header.summary_size = content.summary_size;
    uint64_t offset = 0;
    // The order of the calls below is the layout, since each one advances the offset for the next.
    const auto put = [&](const void* bytes, uint64_t count) {
        const bool ok = WriteBlock(block, block_size, offset, bytes, count);
        offset += count;
        return ok;
    };
    return put(&header, sizeof(header)) && put(content.event, content.event_size) &&
           put(content.model, content.model_size) && put(content.keyword_table, content.keyword_table_size) &&
           put(content.summary, content.summary_size);
}
