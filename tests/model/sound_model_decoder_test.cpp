// The decoder's rules: what it accepts, what it rejects and with which
// status, and that no byte sequence makes it read outside the blob.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/sound_model_format.h"
#include "model/sound_model_handle.h"
#include "tests/support/model_builder.h"
#include "tests/support/owned_model_handle.h"

namespace {

using kxtest::BuiltModel;
using kxtest::PeekU16;
using kxtest::PokeU16;
using kxtest::PokeU32;

using Handle = kxtest::OwnedModelHandle;

ModelStatus DecodeStatus(const std::vector<uint8_t>& blob) {
    Handle h(SoundModelHandleCreate());
    // Decode from an exactly sized heap copy, so that ASan sees any read
    // past the end.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[blob.size() == 0 ? 1 : blob.size()]);
    if (!blob.empty()) std::memcpy(copy.get(), blob.data(), blob.size());
    return SoundModelDecode(h.get(), copy.get(), uint32_t(blob.size()));
}

// A model with something in every array: two keywords (one with a
// predecessor list and a segment check), one user trained for keyword 1.
kxtest::ModelSpec RichSpec() {
    kxtest::ModelSpec recipe;
    kxtest::KeywordSpec first;
    first.name = "alpha";
    kxtest::KeywordSpec second;
    second.name = "beta";
    second.acoustic_states = {{.rows = 2}, {.rows = 1}};
    second.search_states = {
        {.acoustic_state = 0, .span_low = 1, .span_high = 3, .entry = true},
        {.acoustic_state = 1, .span_low = 1, .span_high = 2, .predecessors = {0}},
        {.acoustic_state = 1, .span_low = 2, .span_high = 2, .predecessors = {0, 1}},
    };
    second.segment_checks = {{.search_state = 1}};
    recipe.keywords = {first, second};
    recipe.users = {"KXUSER"};
    recipe.pairs = {{.user = 0, .keyword = 1}};
    return recipe;
}

// Offsets inside the rich model's keyword section (n = 2, L = 100).
struct KeywordOffsets {
    uint32_t range_low, range_high, name_lengths, names, thresholds, state_counts, index_counts, records;
    uint32_t link_lists, state_indices, ref_records, extra_state_counts, extra_states, end_records;
};

KeywordOffsets Locate(const BuiltModel& m) {
    const uint32_t n = 2;
    const uint32_t k = m.layout.keywords;
    KeywordOffsets o{};
    o.range_low = k + 16;
    o.range_high = o.range_low + 2 * n;
    o.name_lengths = o.range_high + 2 * n;
    o.names = o.name_lengths + 2 * n;
    const uint32_t name_bytes = PeekU16(m.bytes, k + 4);
    o.thresholds = o.names + name_bytes + 2 * n;          // after keyword_param_a
    o.state_counts = o.thresholds + 2 * n * 100 + 2 * n;  // after keyword_param_b
    o.index_counts = o.state_counts + 3 * 2 * n;
    o.records = o.index_counts + 2 * 2 * n;
    const uint32_t records = PeekU16(m.bytes, o.state_counts) + PeekU16(m.bytes, o.state_counts + 2);
    const uint32_t links = PeekU16(m.bytes, o.state_counts + 2 * n) + PeekU16(m.bytes, o.state_counts + 2 * n + 2);
    const uint32_t params = PeekU16(m.bytes, o.state_counts + 4 * n) + PeekU16(m.bytes, o.state_counts + 4 * n + 2);
    const uint32_t indices = PeekU16(m.bytes, o.index_counts) + PeekU16(m.bytes, o.index_counts + 2);
    const uint32_t refs = PeekU16(m.bytes, o.index_counts + 2 * n) + PeekU16(m.bytes, o.index_counts + 2 * n + 2);
    o.link_lists = o.records + 8 * records;
    o.state_indices = o.link_lists + 2 * links + 2 * params;
    o.ref_records = o.state_indices + 2 * indices;
    o.extra_state_counts = o.ref_records + 16 * refs + 2 * n;  // after keyword_param_c
    o.extra_states = o.extra_state_counts + 2 * n;
    o.end_records = o.extra_states + 2 * n;
    return o;
}

struct Case {
    const char* name;
    std::function<void(BuiltModel&, const KeywordOffsets&)> mutate;
    ModelStatus expected;
};

class DecoderRules : public testing::TestWithParam<Case> {};

TEST_P(DecoderRules, Status) {
    BuiltModel m = kxtest::BuildModelWithLayout(RichSpec());
    ASSERT_EQ(DecodeStatus(m.bytes), ModelStatus::Ok);
    const KeywordOffsets o = Locate(m);
    GetParam().mutate(m, o);
    EXPECT_EQ(DecodeStatus(m.bytes), GetParam().expected);
}

constexpr ModelStatus kOk = ModelStatus::Ok;
constexpr ModelStatus kFault = ModelStatus::StructuralFault;
constexpr ModelStatus kFailure = ModelStatus::Failure;

const uint32_t kInfo = 40;  // section 1 in a blob written by the builder

INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderRules,
    testing::Values(
        // Header.
        Case{"Version6", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 8, 6); }, kFailure},
        Case{"Version0", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 8, 0); }, kFailure},
        Case{"WrongMagic", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 0, 0x54783602); }, kFault},
        Case{"BodySizeAtLimit",
             [](BuiltModel& m, auto&) {
                 PokeU32(m.bytes, 4, 1000000);
                 m.bytes.resize(12 + 1000000, 0);
             },
             kOk},
        Case{"BodySizeOneMoreThanTheBlobHolds",
             [](BuiltModel& m, auto&) { PokeU32(m.bytes, 4, uint32_t(m.bytes.size() - 12 + 1)); }, kFault},
        Case{"CutByOneByte", [](BuiltModel& m, auto&) { m.bytes.pop_back(); }, kFault},
        Case{"BytesPastTheBody", [](BuiltModel& m, auto&) { m.bytes.resize(m.bytes.size() + 9, 0xA5); }, kOk},
        Case{"BodySizeOverLimit", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 4, 1000001); }, kFault},
        Case{"BodySizeHuge", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 4, 0xFFFFFFFFu); }, kFault},
        // Directory.
        Case{"ModeWordBothOne", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 12, 0x00010001); }, kOk},
        Case{"ModeWordHighTwo", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 12, 0x00020000); }, kFault},
        Case{"ModeWordLowTwo", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 12, 0x00000002); }, kFault},
        Case{"ModeWordLowSeventeen", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 12, 0x00000011); }, kOk},
        Case{"SectionsOutOfOrder",
             [](BuiltModel& m, auto&) { PokeU32(m.bytes, 12 + 12, m.layout.keyword_states - 12 - 8); }, kFault},
        Case{"SectionBeyondBlob", [](BuiltModel& m, auto&) { PokeU32(m.bytes, 12 + 20, 0x00F00000); }, kFault},
        // Section 1.
        Case{"NoKeywords", [](BuiltModel& m, auto&) { PokeU16(m.bytes, kInfo, 0); }, kFault},
        Case{"KeywordLevels99", [](BuiltModel& m, auto&) { PokeU16(m.bytes, kInfo + 4, 99); }, kFault},
        Case{"UserLevels101", [](BuiltModel& m, auto&) { PokeU16(m.bytes, kInfo + 6, 101); }, kFault},
        Case{"NegativeCoefD", [](BuiltModel& m, auto&) { PokeU32(m.bytes, kInfo + 20, 0x80000000u); }, kFault},
        Case{"NegativeScoreShift", [](BuiltModel& m, auto&) { PokeU16(m.bytes, kInfo + 24, 0xFFFF); }, kFault},
        Case{"FrameSkip2Steps1",
             [](BuiltModel& m, auto&) {
                 PokeU16(m.bytes, kInfo + 26, 2);
                 PokeU16(m.bytes, kInfo + 28, 1);
             },
             kFault},
        Case{"Steps4", [](BuiltModel& m, auto&) { PokeU16(m.bytes, kInfo + 28, 4); }, kFault},
        Case{"PairCountDisagrees", [](BuiltModel& m, auto&) { PokeU16(m.bytes, kInfo + 36, 2); }, kFault},
        // Section 2.
        Case{"StateMagic", [](BuiltModel& m, auto&) { PokeU32(m.bytes, m.layout.keyword_states, 1); }, kFault},
        Case{"RowsPerStateSumOneOver",
             [](BuiltModel& m, auto&) {
                 const uint32_t at = m.layout.keyword_states + 16;
                 PokeU32(m.bytes, at, kxtest::PeekU32(m.bytes, at) + 1);
             },
             kFault},
        Case{"RowsPerStateWrapsTo32Bits",
             [](BuiltModel& m, auto&) {
                 // +0xFFFFFFFF and +1 would sum to the right count in 32 bits.
                 const uint32_t at = m.layout.keyword_states + 16;
                 PokeU32(m.bytes, at, kxtest::PeekU32(m.bytes, at) - 1 + 0x80000000u);
                 PokeU32(m.bytes, at + 4, kxtest::PeekU32(m.bytes, at + 4) + 1 + 0x80000000u);
             },
             kFault},
        Case{"RowCountBelowStateCount", [](BuiltModel& m, auto&) { PokeU16(m.bytes, m.layout.keyword_states + 6, 1); },
             kFault},
        // Section 3.
        Case{"GmmMagic", [](BuiltModel& m, auto&) { PokeU32(m.bytes, m.layout.user_gmms, 7); }, kFault},
        Case{"ComponentSumOff",
             [](BuiltModel& m, auto&) {
                 const uint32_t at = m.layout.user_gmms + 16;
                 PokeU32(m.bytes, at, kxtest::PeekU32(m.bytes, at) + 1);
             },
             kFault},
        // Section 4.
        Case{"KeywordMagic", [](BuiltModel& m, auto&) { PokeU32(m.bytes, m.layout.keywords, 0); }, kFault},
        Case{"NameBytesBelowCount", [](BuiltModel& m, auto&) { PokeU16(m.bytes, m.layout.keywords + 4, 1); }, kFault},
        Case{"NameBytesNegative", [](BuiltModel& m, auto&) { PokeU16(m.bytes, m.layout.keywords + 4, 0x8000); },
             kFault},
        Case{"RangeHighBelowLow",
             [](BuiltModel& m, const KeywordOffsets& o) {
                 PokeU16(m.bytes, o.range_low + 2, 5);
                 PokeU16(m.bytes, o.range_high + 2, 4);
             },
             kFault},
        Case{"NameLongerThanItsArea",
             [](BuiltModel& m, const KeywordOffsets& o) { PokeU16(m.bytes, o.name_lengths + 2, 200); }, kFault},
        Case{"NameWithoutItsZero", [](BuiltModel& m, const KeywordOffsets& o) { m.bytes[o.names + 5] = 'x'; }, kFault},
        Case{"NameWithAnInnerZero", [](BuiltModel& m, const KeywordOffsets& o) { m.bytes[o.names + 2] = 0; }, kFault},
        Case{"ZeroFinalStates", [](BuiltModel& m, const KeywordOffsets& o) { PokeU16(m.bytes, o.index_counts + 2, 0); },
             kFault},
        Case{"StateIndexEqualToStateCount",
             [](BuiltModel& m, const KeywordOffsets& o) {
                 PokeU16(m.bytes, o.records + 6, PeekU16(m.bytes, m.layout.keyword_states + 4));
             },
             kOk},
        Case{"StateIndexAboveStateCount",
             [](BuiltModel& m, const KeywordOffsets& o) {
                 PokeU16(m.bytes, o.records + 6, uint16_t(PeekU16(m.bytes, m.layout.keyword_states + 4) + 1));
             },
             kFault},
        Case{"ListOfOneTested",
             [](BuiltModel& m, const KeywordOffsets& o) {
                 // Record 0 points at the list of record 3 (at link_lists 1),
                 // made to hold a single entry.
                 PokeU16(m.bytes, o.records + 0, uint16_t(-1));
                 PokeU16(m.bytes, o.link_lists + 2, 1);
             },
             kFault},
        Case{"ListOfOneOutsideTheTestedRecords",
             [](BuiltModel& m, const KeywordOffsets& o) {
                 // Record 3 is keyword 1's third record: the check looks at
                 // records 0..2 (keyword 1's count) and 0 (keyword 0's), so a
                 // list of one behind record 3 passes.
                 PokeU16(m.bytes, o.link_lists + 2, 1);
             },
             kOk},
        Case{"ListHeadOutsideLinkLists",
             [](BuiltModel& m, const KeywordOffsets& o) { PokeU16(m.bytes, o.records + 0, uint16_t(-200)); }, kFault},
        Case{"FinalStateEqualToRecords",
             [](BuiltModel& m, const KeywordOffsets& o) { PokeU16(m.bytes, o.state_indices, 4); }, kOk},
        Case{"FinalStateAboveRecords",
             [](BuiltModel& m, const KeywordOffsets& o) { PokeU16(m.bytes, o.state_indices, 5); }, kFault},
        Case{"SegmentRecordAboveRecords",
             [](BuiltModel& m, const KeywordOffsets& o) { PokeU16(m.bytes, o.ref_records, 5); }, kFault},
        Case{"TwoExtraStates",
             [](BuiltModel& m, const KeywordOffsets& o) { PokeU16(m.bytes, o.extra_state_counts, 2); }, kFault},
        Case{"FirstExtraStateAboveStateCount",
             [](BuiltModel& m, const KeywordOffsets& o) { PokeU16(m.bytes, o.extra_states, 200); }, kFault},
        Case{"SecondExtraStateIsNotChecked",
             [](BuiltModel& m, const KeywordOffsets& o) { PokeU16(m.bytes, o.extra_states + 2, 200); }, kOk},
        Case{"PeakOffsetAtWindow",
             [](BuiltModel& m, const KeywordOffsets& o) { m.bytes[o.end_records + 3] = m.bytes[o.end_records]; },
             kFault},
        // Section 5.
        Case{"UserMagic", [](BuiltModel& m, auto&) { PokeU32(m.bytes, m.layout.users, 0); }, kFault},
        Case{"UserNameBytesBelowCount", [](BuiltModel& m, auto&) { PokeU16(m.bytes, m.layout.users + 4, 0); }, kFault},
        Case{"PresenceTwo",
             [](BuiltModel& m, auto&) {
                 // user_presence follows the 8-byte name area "KXUSER\0\0".
                 PokeU16(m.bytes, m.layout.users + 6 + 2 + 8 + 2, 2);
             },
             kFault},
        Case{"BackgroundFlagTwo",
             [](BuiltModel& m, auto&) {
                 // gmm_presence follows user_presence (2) and pair_user_gmm (1).
                 PokeU16(m.bytes, m.layout.users + 6 + 2 + 8 + 4 + 2, 2);
             },
             kFault}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Decoder, HeaderIsCopiedBeforeAnyCheck) {
    std::vector<uint8_t> blob = kxtest::BuildModel({});
    PokeU32(blob, 0, 0xDEADBEEF);
    PokeU32(blob, 8, 4);
    Handle h(SoundModelHandleCreate());
    EXPECT_EQ(SoundModelDecode(h.get(), blob.data(), uint32_t(blob.size())), ModelStatus::StructuralFault);
    EXPECT_EQ(h->magic, 0xDEADBEEFu);
    EXPECT_EQ(h->format_version, 4u);
}

TEST(Decoder, TwelveByteHeaders) {
    std::vector<uint8_t> header(12, 0);
    PokeU32(header, 0, kSoundModelMagic);
    PokeU32(header, 8, 6);
    EXPECT_EQ(DecodeStatus(header), ModelStatus::Failure);
    PokeU32(header, 8, 0);
    EXPECT_EQ(DecodeStatus(header), ModelStatus::Failure);
    PokeU32(header, 8, 5);
    EXPECT_EQ(DecodeStatus(header), ModelStatus::StructuralFault);
    EXPECT_EQ(DecodeStatus(std::vector<uint8_t>(header.begin(), header.begin() + 11)), ModelStatus::StructuralFault);
    EXPECT_EQ(DecodeStatus({}), ModelStatus::StructuralFault);
}

// Every prefix of a valid model is rejected as a structural fault, and the
// decoder reads nothing beyond the prefix (the copy is exactly sized). That
// includes the cuts into the padding at the end of the last section, which
// no array covers: the blob is shorter than its header declares.
TEST(Decoder, EveryTruncationIsAStructuralFault) {
    for (uint32_t seed : {3u, 8u, 21u}) {
        const std::vector<uint8_t> blob = kxtest::BuildModel(kxtest::RandomModelSpec(seed));
        for (size_t size = 0; size < blob.size(); ++size) {
            const std::vector<uint8_t> prefix(blob.begin(), blob.begin() + long(size));
            ASSERT_EQ(DecodeStatus(prefix), ModelStatus::StructuralFault) << "seed " << seed << " size " << size;
        }
    }
}

// The worked example (784 bytes) ends with six padding bytes of its user
// section: a blob cut into them is still shorter than 12 + body_size, while
// bytes after the body are accepted.
TEST(Decoder, TheWorkedExampleCutInItsPaddingIsRefused) {
    kxtest::ModelSpec recipe;
    recipe.keywords[0].name = "hey";
    recipe.keywords[0].background_uses_state = 0;
    const std::vector<uint8_t> blob = kxtest::BuildModel(recipe);
    ASSERT_EQ(blob.size(), 784u);
    ASSERT_EQ(kxtest::PeekU32(blob, 4), 772u);
    for (size_t cut = 1; cut <= 7; ++cut) {
        EXPECT_EQ(DecodeStatus(std::vector<uint8_t>(blob.begin(), blob.end() - long(cut))),
                  ModelStatus::StructuralFault)
            << "cut by " << cut;
    }
    std::vector<uint8_t> longer = blob;
    longer.resize(blob.size() + 100, 0);
    EXPECT_EQ(DecodeStatus(longer), ModelStatus::Ok);
}

TEST(Decoder, StoredNameOver199BytesIsRejected) {
    // Names "n" x 199 and "a": the area holds [n x 199, 0, 'a', 0, pad, pad].
    // Moving the first zero one byte on makes the first name 200 bytes long
    // (201 with its zero) and leaves the second an empty name.
    kxtest::ModelSpec recipe;
    recipe.keywords = {{.name = std::string(199, 'n')}, {.name = "a"}};
    BuiltModel m = kxtest::BuildModelWithLayout(recipe);
    const uint32_t lengths = m.layout.keywords + 16 + 8;
    const uint32_t names = lengths + 4;
    ASSERT_EQ(DecodeStatus(m.bytes), ModelStatus::Ok);
    m.bytes[names + 199] = 'n';
    m.bytes[names + 200] = 0;
    PokeU16(m.bytes, lengths, 201);
    PokeU16(m.bytes, lengths + 2, 1);
    EXPECT_EQ(DecodeStatus(m.bytes), ModelStatus::StructuralFault);
    // The same bytes with 200 as the first length (a 199-byte name whose
    // zero is missing) are rejected too.
    PokeU16(m.bytes, lengths, 200);
    PokeU16(m.bytes, lengths + 2, 2);
    EXPECT_EQ(DecodeStatus(m.bytes), ModelStatus::StructuralFault);
}

TEST(Decoder, MisalignedArraysAreRejected) {
    // An odd user name area puts every later u16 array on an odd address.
    BuiltModel m = kxtest::BuildModelWithLayout(RichSpec());
    // "KXUSER\0" is 7 bytes in an 8-byte area; claim a 7-byte area.
    PokeU16(m.bytes, m.layout.users + 4, 7);
    EXPECT_EQ(DecodeStatus(m.bytes), ModelStatus::StructuralFault);
}

TEST(Decoder, LegacyVersionsDecodeAndCheckTheirMagicValues) {
    for (uint32_t version = 1; version <= 4; ++version) {
        kxtest::LegacyModelSpec recipe;
        recipe.version = version;
        std::vector<uint8_t> blob = kxtest::BuildLegacyModel(recipe);
        Handle h(SoundModelHandleCreate());
        ASSERT_EQ(SoundModelDecode(h.get(), blob.data(), uint32_t(blob.size())), ModelStatus::Ok) << version;
        EXPECT_EQ(h->format_version, version);
        EXPECT_EQ(SoundModelWrittenSize(h.get()), 12u);
        std::vector<uint8_t> out(12);
        EXPECT_EQ(SoundModelWrite(h.get(), out.data(), 12), ModelStatus::NeedsVersion5);
        char name[kNameBufferSize];
        EXPECT_EQ(SoundModelKeywordName(h.get(), 0, name), ModelStatus::NeedsVersion5);
    }
    // Wrong magic of section C, E or F.
    std::vector<uint8_t> blob = kxtest::BuildLegacyModel({});
    for (int section : {2, 4, 5}) {
        std::vector<uint8_t> broken = blob;
        const uint32_t offset = kxtest::PeekU32(broken, 12 + 4 + 4 * section) + 40;
        PokeU32(broken, offset, 1);
        EXPECT_EQ(DecodeStatus(broken), ModelStatus::StructuralFault) << "section " << section;
    }
    // Truncated anywhere before the last region.
    for (size_t size = 0; size + 8 < blob.size(); size += 7)
        EXPECT_EQ(DecodeStatus(std::vector<uint8_t>(blob.begin(), blob.begin() + long(size))),
                  ModelStatus::StructuralFault)
            << size;
}

}  // namespace
