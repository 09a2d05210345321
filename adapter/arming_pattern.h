// The arming pattern: the block the platform loads into the hardware keyword
// detector, and the keyword table that travels in it (and comes back in the
// detection result). All integers little-endian. With F keywords, P trained
// pairs and a stripped model of M bytes:
//
//   0                      68   ArmingPatternHeader (its first 20 bytes are
//                               the platform's SOUNDDETECTOR_PATTERNHEADER)
//   68                     M    the stripped merged sound model
//   68 + M                 4H   thresholds, H = F + P: one per keyword, then
//                               one per trained pair (user-major)
//   68 + M + 4H            20F  KeywordThresholdRecord per keyword  } the keyword
//   68 + M + 4H + 20F      204F KeywordEntry per keyword            } table, 224F
//   end - 2(F + 3)         2(F + 3) model summary: u16 F, U, P, then the
//                               keywords' LANGIDs
//
// The total is 74 + M + 4P + 230F bytes.
#pragma once

#include <cstdint>

#include "adapter/byte_block.h"
#include "platform/com_base.h"
#include "store/model_config.h"

struct ArmingPatternHeader {
    uint32_t size;                // the whole pattern
    GUID pattern_type;            // the pattern type identifier
    uint32_t application_id;      // VedraAppId
    uint32_t sample_rate;         // 16000
    uint32_t power_type;          // VedraPowerType
    GUID type;                    // the pattern type identifier again
    uint32_t model_size;          // M
    uint32_t detection_mode;      // 1 or 3 keyword only, 2 or 4 with user data
    uint32_t threshold_count;     // H = F + P
    uint32_t keyword_table_size;  // 224 F
    uint32_t summary_size;        // 2 (F + 3)
};
static_assert(sizeof(ArmingPatternHeader) == 68 && offsetof(ArmingPatternHeader, application_id) == 20 &&
              offsetof(ArmingPatternHeader, type) == 32 && offsetof(ArmingPatternHeader, model_size) == 48 &&
              offsetof(ArmingPatternHeader, summary_size) == 64);

// The levels of one keyword, copied from the table that named its phrase.
struct KeywordThresholdRecord {
    uint32_t keyword_only_conf_lvl;
    uint32_t user_recording_conf_lvl;
    uint32_t keyword_conf_lvl;
    uint32_t user_conf_lvl;
    uint32_t use_count;  // 1
};
static_assert(sizeof(KeywordThresholdRecord) == 20);

inline constexpr uint32_t kPatternSampleRate = 16000;
// Detection modes of the header.
inline constexpr uint32_t kDetectionModeKeywordOnly = 1;
inline constexpr uint32_t kDetectionModeKeywordOnlyAlternate = 3;
inline constexpr uint32_t kDetectionModeWithUser = 2;
inline constexpr uint32_t kDetectionModeWithUserAlternate = 4;

// Bytes of the keyword table and of the model summary for F keywords.
constexpr uint64_t KeywordTableSize(uint64_t keyword_count) {
    return (sizeof(KeywordThresholdRecord) + sizeof(KeywordEntry)) * keyword_count;
}
constexpr uint64_t ModelSummarySize(uint64_t keyword_count) { return 2 * (keyword_count + 3); }

// Where the pieces of a pattern lie.
struct ArmingPatternLayout {
    uint32_t keyword_count = 0;  // F
    uint32_t pair_count = 0;     // P
    uint32_t model_size = 0;     // M
    uint32_t model_offset = 0;
    uint32_t threshold_offset = 0;
    uint32_t table_offset = 0;  // the records; the entries follow at table_offset + 20F
    uint32_t summary_offset = 0;
    uint32_t total_size = 0;
};

// The layout of a pattern with these counts; false when it would not fit in
// 32-bit sizes.
bool PlanArmingPattern(uint32_t model_size, uint32_t keyword_count, uint32_t pair_count, ArmingPatternLayout* layout);

// What the adapter puts into a pattern besides the sizes, which come from
// the layout.
struct ArmingPatternContent {
    uint32_t application_id = 0;
    uint32_t power_type = 0;
    uint32_t detection_mode = 0;
    const uint8_t* model = nullptr;                   // M bytes
    const uint32_t* thresholds = nullptr;             // F + P
    const KeywordThresholdRecord* records = nullptr;  // F
    const KeywordEntry* entries = nullptr;            // F
    uint16_t user_count = 0;                          // U of the summary
    const uint16_t* languages = nullptr;              // F
};

// Writes the whole pattern into `block` (of `block_size` bytes, which must
// be the layout's total). False, with nothing guaranteed about the block,
// when a piece is missing or the size disagrees.
bool WriteArmingPattern(const ArmingPatternLayout& layout, const ArmingPatternContent& content, uint8_t* block,
                        uint32_t block_size);

// A pattern read back: its header and the layout its sizes describe.
struct ArmingPatternView {
    const uint8_t* block = nullptr;
    ArmingPatternHeader header = {};
    ArmingPatternLayout layout = {};
    uint16_t user_count = 0;
};

// Checks that a block of `block_size` bytes is a whole pattern whose header
// sizes and summary agree with each other and with the block; false when
// not (nothing is read outside the block).
bool ReadArmingPattern(const uint8_t* block, uint32_t block_size, ArmingPatternView* view);

// Threshold i (i < F + P), keyword table piece i (i < F) and LANGID i of a
// checked pattern; false for an index out of range.
bool ReadPatternThreshold(const ArmingPatternView& view, uint32_t index, uint32_t* threshold);
bool ReadPatternLanguage(const ArmingPatternView& view, uint32_t index, uint16_t* language);

// The keyword table as it travels: F records, then F entries, 224F bytes.
struct KeywordTableView {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t keyword_count = 0;
};

// A table of `size` bytes at `bytes` for F keywords; false unless the size
// is exactly 224F.
bool MakeKeywordTableView(const uint8_t* bytes, uint32_t size, uint32_t keyword_count, KeywordTableView* view);
// The pattern's keyword table.
KeywordTableView PatternKeywordTable(const ArmingPatternView& view);
// Record i and entry i (i < F); false for an index out of range.
bool ReadKeywordRecord(const KeywordTableView& table, uint32_t index, KeywordThresholdRecord* record);
bool ReadKeywordEntry(const KeywordTableView& table, uint32_t index, KeywordEntry* entry);
