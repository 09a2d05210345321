// The detection result: the block the hardware detector hands back when it
// fires. It comes from outside the module, so every piece is located from
// the header's sizes only after the sizes have been checked against the
// block. All integers little-endian.
//
//   0               56  DetectionResultHeader
//   56              E   event payload: a level byte per keyword, then one
//                       per trained pair
//   56 + E          M   the armed sound model (absent when M = 0: raw form)
//   56 + E + M      T   keyword table (F records, then F entries; 224F)
//   56 + E + M + T  S   model summary (u16 F, U, P, then F LANGIDs)
#pragma once

#include <cstdint>

#include "adapter/arming_pattern.h"
#include "platform/com_base.h"

struct DetectionResultHeader {
    uint32_t size;                // 56 + E + M + T + S
    GUID pattern_type;            // the pattern type identifier
    uint32_t status;              // kDetectionStatusLevels, kDetectionStatusRetry, other
    uint32_t event_size;          // E
    GUID type;                    // the pattern type identifier again
    uint32_t model_size;          // M, 0 for the raw form
    uint32_t keyword_table_size;  // T
    uint32_t summary_size;        // S
};
static_assert(sizeof(DetectionResultHeader) == 56 && offsetof(DetectionResultHeader, status) == 20 &&
              offsetof(DetectionResultHeader, type) == 28 && offsetof(DetectionResultHeader, model_size) == 44 &&
              offsetof(DetectionResultHeader, summary_size) == 52);

// Header status: the level bytes are to be searched; the detector asks for
// a retry. Any other value: the levels are not searched.
inline constexpr uint32_t kDetectionStatusLevels = 2;
inline constexpr uint32_t kDetectionStatusRetry = 5;

// Reads the header of a block of `block_size` bytes; false when the block is
// shorter than the header.
bool ReadDetectionResultHeader(const uint8_t* block, uint64_t block_size, DetectionResultHeader* header);

// True when both identifiers are the pattern type identifier.
bool DetectionResultTypesMatch(const DetectionResultHeader& header);

// True when the header's Size equals 56 + E + M + T + S, summed in 64 bits.
bool DetectionResultSizesAddUp(const DetectionResultHeader& header);

// The pieces of a result whose sizes add up.
struct DetectionResultView {
    DetectionResultHeader header = {};
    const uint8_t* event = nullptr;          // E bytes
    const uint8_t* model = nullptr;          // M bytes (null when M = 0)
    const uint8_t* keyword_table = nullptr;  // T bytes
    const uint8_t* summary = nullptr;        // S bytes
};

// Splits a block of Size bytes whose header passed DetectionResultSizesAddUp.
DetectionResultView SplitDetectionResult(const uint8_t* block, const DetectionResultHeader& header);

// Summary value i (0: F, 1: U, 2: P, 3 + k: LANGID of keyword k); false when
// it lies outside the summary.
bool ReadSummaryValue(const DetectionResultView& view, uint32_t index, uint16_t* value);

// What a result is made of, for the producers of results (tests, tools).
struct DetectionResultContent {
    uint32_t status = kDetectionStatusLevels;
    const uint8_t* event = nullptr;
    uint32_t event_size = 0;
    const uint8_t* model = nullptr;
    uint32_t model_size = 0;
    const uint8_t* keyword_table = nullptr;
    uint32_t keyword_table_size = 0;
    const uint8_t* summary = nullptr;
    uint32_t summary_size = 0;
};

// The total size of a result with this content; false over 32 bits.
bool PlanDetectionResult(const DetectionResultContent& content, uint32_t* total_size);
// Writes the header and the pieces into `block` (its size must be the
// planned total); false when it is not or a piece with a size has no bytes.
bool WriteDetectionResult(const DetectionResultContent& content, uint8_t* block, uint32_t block_size);
