// The sound model blob format: constants, the packed records that the
// keyword section stores, padding rules and the section size formulas.
// All multi-byte values are little-endian; the library runs on
// little-endian targets only (x86-64, ARM64), so records are read in place.
#ifndef KXVEDRA_MODEL_SOUND_MODEL_FORMAT_H
#define KXVEDRA_MODEL_SOUND_MODEL_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint32_t kSoundModelMagic = 0x54783601u;
inline constexpr uint32_t kSoundModelMaxBodySize = 1000000u;
inline constexpr uint32_t kSoundModelHeaderSize = 12;
inline constexpr uint32_t kSoundModelCurrentVersion = 5;

inline constexpr uint32_t kSectionDirectorySize = 28;
inline constexpr uint32_t kModelInfoSectionSize = 40;
inline constexpr uint32_t kKeywordStateMagic = 0x64159386u;
inline constexpr uint32_t kUserGmmMagic = 0x64159387u;
inline constexpr uint32_t kKeywordSectionMagic = 0x64159388u;
inline constexpr uint32_t kUserSectionMagic = 0x64159389u;

// Version 1-4 (legacy) section magic values.
inline constexpr uint32_t kLegacySectionCMagic = 0x05399673u;
inline constexpr uint32_t kLegacySectionEMagic = 34615u;
inline constexpr uint32_t kLegacySectionFMagic = 34616u;

inline constexpr uint16_t kLevelCount = 100;      // keyword and user threshold levels
inline constexpr uint32_t kNameBufferSize = 200;  // every name buffer; names hold at most 199 bytes
inline constexpr uint32_t kMaxNameLength = kNameBufferSize - 1;
inline constexpr uint32_t kMaxCountSum = 0xFFFF;  // counts and sums of counts are 16-bit

inline constexpr uint32_t Pad2(uint32_t x) { return (x + 1u) & ~1u; }
inline constexpr uint32_t Pad4(uint32_t x) { return (x + 3u) & ~3u; }
inline constexpr uint32_t Pad8(uint32_t x) { return (x + 7u) & ~7u; }

// One search state of a keyword (8 bytes).
struct StateRecord {
    int16_t link;          // >= 0: the single predecessor record; < 0: -link is a position in link_lists
    int8_t span_low;       // |span_low| = minimum duration; negative marks an entry state
    uint8_t span_high;     // maximum duration
    uint16_t param_index;  // first entry of the record's block in state_params
    uint16_t state_index;  // acoustic state (KeywordStateSection)
};
static_assert(sizeof(StateRecord) == 8 && alignof(StateRecord) == 2);

// Number of state_params entries a record owns: span_high - |span_low| + 1.
inline int32_t StateRecordParamSpan(const StateRecord& r) {
    int32_t low = r.span_low < 0 ? -int32_t(r.span_low) : int32_t(r.span_low);
    return int32_t(r.span_high) - low + 1;
}

// One segment check of the keyword search (16 bytes).
struct StateRefRecord {
    uint16_t state_record;  // index of a state record
    int16_t position_ratio;
    int16_t max_start_deviation;
    int16_t low_ratio;   // Q13
    int16_t high_ratio;  // Q13
    int16_t step_ratio;  // Q15
    uint8_t carried[4];  // not compared, carried unchanged
};
static_assert(sizeof(StateRefRecord) == 16 && alignof(StateRefRecord) == 2);

// Keyword-end settings of one keyword (8 bytes); compared and copied opaque.
struct KeywordEndRecord {
    uint16_t window;
    uint8_t level_index;
    uint8_t peak_offset;  // must be below window
    int16_t extra_offset;
    uint16_t max_wait;
};
static_assert(sizeof(KeywordEndRecord) == 8 && alignof(KeywordEndRecord) == 2);

// User score statistics of one keyword (32 bytes). Only the mean and the
// deviation (Q20) have a meaning; the rest is carried. Stored as bytes
// because the record sits on a 2-byte boundary in valid models.
struct UserScoreStats {
    uint8_t bytes[32];
};
static_assert(sizeof(UserScoreStats) == 32 && alignof(UserScoreStats) == 1);
inline constexpr size_t kUserScoreMeanOffset = 8;
inline constexpr size_t kUserScoreDeviationOffset = 12;

inline int32_t UserScoreStatsMeanQ20(const UserScoreStats& s) {
    int32_t v;
    std::memcpy(&v, s.bytes + kUserScoreMeanOffset, 4);
    return v;
}
inline int32_t UserScoreStatsDeviationQ20(const UserScoreStats& s) {
    int32_t v;
    std::memcpy(&v, s.bytes + kUserScoreDeviationOffset, 4);
    return v;
}

// Section size formulas of a version-5 body.
inline uint32_t KeywordStateSectionSize(uint32_t state_count, uint32_t row_count, uint32_t row_length) {
    return 16u + 4u * Pad2(state_count) + 2u * Pad4(row_length) * row_count;
}
inline uint32_t UserGmmSectionSize(uint32_t gmm_count, uint32_t component_count, uint32_t feature_dim) {
    return 16u + 4u * Pad2(gmm_count) + 4u * Pad4(component_count) + 4u * Pad4(feature_dim) * component_count;
}

// Real value <-> stored fixed point of the mixture fields: multiply by the
// scale, round half away from zero, saturate to the field, truncate.
inline constexpr double kComponentConstScale = 16.0;
inline constexpr double kComponentMeanScale = 2048.0;
inline constexpr double kComponentPrecisionScale = 128.0;
inline constexpr double kPairThresholdScale = 64.0;
inline constexpr double kUserScoreStatsScale = 1048576.0;

int32_t FixedFromRealI32(double value, double scale);
int16_t FixedFromRealI16(double value, double scale);

#endif
