// sml_parse_detection_event: level bytes resolved against the armed model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sml/sml.h"
#include "tests/support/model_builder.h"

namespace {

// Expected as the name when no level byte picks a keyword or a user. The tests compare it by
// content, not by pointer.
constexpr char kNone[] = "#NONE#";

// Two keywords, two users; trained pairs (user 0, "two"), (user 1, "one"),
// (user 1, "two"): user-major ordinals 0, 1, 2.
kxtest::ModelSpec TwoKeywordsThreePairs() {
    kxtest::ModelSpec recipe;
    recipe.keywords = {{.name = "one"}, {.name = "two"}};
    recipe.users = {"ann", "bob"};
    // A payload for this recipe is five bytes: the levels of "one" and "two", then those of (ann,
    // "two"), (bob, "one") and (bob, "two"). So {0, 60, 33, 0, 0} reads as "two" at 60 and ann at
    // 33.
    recipe.pairs = {{.user = 0, .keyword = 1}, {.user = 1, .keyword = 0}, {.user = 1, .keyword = 1}};
    return recipe;
}

// One parse: the model, the payload, and a result pre-filled with a marker
// so that untouched fields show.
struct Parse {
    explicit Parse(const kxtest::ModelSpec& recipe) : model(kxtest::BuildModel(recipe)) {}

    // Each call rebuilds the buffers and refills the markers, so one Parse can run several
    // payloads and a check sees only the latest call. The payload, copy and result are members so
    // that they can still be examined after the call returns.
    SmlStatus Run(std::vector<uint8_t> bytes, int32_t status = 0) {
        payload = std::move(bytes);
        // The four extra bytes are a guard: a write just past the payload changes an 0xEE. They
        // also keep copy.data() non-null when the payload is empty.
        copy.assign(payload.size() + 4, 0xEE);
        // This also overwrites the payload pointer, so that pointer has to be set afterwards.
        // After a rejected parse the name pointers still hold the marker pattern and must not be
        // dereferenced.
        std::memset(&result, 0x7A, sizeof(result));
        result.payload = copy.data();
        SmlModelBlob blob{model.data(), uint32_t(model.size())};
        SmlDetectionEvent event{status, uint32_t(payload.size()), payload.data()};
        return sml_parse_detection_event(&blob, &event, &result);
    }

    std::vector<uint8_t> model;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> copy;
    SmlDetectionResult result;
};

// One row of the table: the bytes and status of an event, and what they must resolve to. A side
// that resolves to nothing expects kNone together with level 0.
struct EventCase {
    const char* name;
    std::vector<uint8_t> payload;  // 2 keyword bytes, then 3 pair bytes
    int32_t event_status;
    const char* keyword;
    const char* user;
    uint8_t keyword_level;
    uint8_t user_level;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of a raw dump of the struct.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class DetectionEvent : public testing::TestWithParam<EventCase> {};

TEST_P(DetectionEvent, ResolvesTheFirstNonZeroBytes) {
    const EventCase& c = GetParam();
    Parse parse(TwoKeywordsThreePairs());
    // Fatal on purpose: without success the name pointers may still be marker bytes, and the
    // string comparisons below would follow them.
    ASSERT_EQ(parse.Run(c.payload, c.event_status), SML_STATUS_SUCCESS);
    EXPECT_EQ(parse.result.result_kind, 2u);
    EXPECT_STREQ(parse.result.keyword_name, c.keyword);
    EXPECT_STREQ(parse.result.user_name, c.user);
    EXPECT_EQ(parse.result.keyword_level, c.keyword_level);
    EXPECT_EQ(parse.result.user_level, c.user_level);
    EXPECT_EQ(parse.result.payload_size, c.payload.size());
    EXPECT_EQ(std::vector<uint8_t>(parse.copy.begin(), parse.copy.begin() + c.payload.size()), c.payload)
        << "the payload is copied whatever the status";
    EXPECT_EQ(parse.copy[c.payload.size()], 0xEE) << "nothing is written past the payload";
}

// Keyword bytes and pair bytes are searched separately, and position decides, not size. In {0, 50,
// 0, 12, 99} the pair bytes are 0, 12, 99: ordinal 1 wins with 12 although 99 is larger, which
// gives bob. The case names become test name suffixes, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DetectionEvent,
    testing::Values(EventCase{"all_zero", {0, 0, 0, 0, 0}, 0, kNone, kNone, 0, 0},
                    EventCase{"lower_keyword_index_wins", {40, 90, 0, 0, 0}, 0, "one", kNone, 40, 0},
                    EventCase{"second_keyword", {0, 77, 0, 0, 0}, 0, "two", kNone, 77, 0},
                    EventCase{"pair_ordinal_0_is_ann", {0, 60, 33, 0, 0}, 0, "two", "ann", 60, 33},
                    EventCase{"pair_ordinal_1_is_bob", {50, 0, 0, 21, 0}, 0, "one", "bob", 50, 21},
                    EventCase{"first_pair_byte_wins", {0, 50, 0, 12, 99}, 0, "two", "bob", 50, 12},
                    // The pair (bob, "one") is reported although "two" fired.
                    EventCase{"pair_of_another_keyword", {0, 80, 0, 44, 0}, 0, "two", "bob", 80, 44},
                    EventCase{"user_without_keyword", {0, 0, 0, 0, 9}, 0, kNone, "bob", 0, 9},
                    EventCase{"status_1_not_searched", {40, 90, 7, 8, 9}, 1, kNone, kNone, 0, 0},
                    EventCase{"negative_status_not_searched", {40, 0, 0, 0, 0}, -1, kNone, kNone, 0, 0}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// The size has to match exactly. One keyword without users takes 1 byte, and two keywords with
// three pairs take 2 + 3 = 5, so 4 and 6 bytes are both refused.
TEST(DetectionEventPayloadSize, MustBeKeywordsPlusPairsAndLeavesTheResultAloneOtherwise) {
    Parse one_keyword({});  // one keyword, no users
    EXPECT_EQ(one_keyword.Run({5}), SML_STATUS_SUCCESS);
    EXPECT_STREQ(one_keyword.result.keyword_name, "hello");
    EXPECT_EQ(one_keyword.Run({5, 0}), SML_STATUS_EVENT_MISMATCH);
    EXPECT_EQ(one_keyword.result.result_kind, 0x7A7A7A7Au) << "nothing written";
    EXPECT_EQ(one_keyword.copy[0], 0xEE);

    Parse pairs(TwoKeywordsThreePairs());
    EXPECT_EQ(pairs.Run({1, 0, 0, 0}), SML_STATUS_EVENT_MISMATCH) << "one pair byte short";
    EXPECT_EQ(pairs.Run({1, 0, 0, 0, 0, 0}), SML_STATUS_EVENT_MISMATCH) << "one byte too many";

    // An empty payload (with a real pointer) never matches: a model has a keyword.
    uint8_t byte = 0;
    SmlModelBlob blob{one_keyword.model.data(), uint32_t(one_keyword.model.size())};
    // Built by hand because Run would pass the data() of an empty vector, which may be null, and a
    // null payload is a different error.
    SmlDetectionEvent empty{0, 0, &byte};
    SmlDetectionResult result{};
    result.payload = &byte;
    EXPECT_EQ(sml_parse_detection_event(&blob, &empty, &result), SML_STATUS_EVENT_MISMATCH);
}

// The result keeps the low 8 bits of the payload size, yet the whole payload
// is copied.
TEST(DetectionEventPayloadSize, LargePayloadKeepsItsLowByteAndIsCopiedWhole) {
    kxtest::ModelSpec recipe;
    // A default recipe already holds a keyword, "hello", which would shift each index by one.
    recipe.keywords.clear();
    for (int k = 0; k < 260; ++k) recipe.keywords.push_back({.name = "kw" + std::to_string(k)});
    Parse parse(recipe);
    std::vector<uint8_t> payload(260, 0);
    // Only the last byte is set, so a search that used the stored size, 260 % 256 = 4, would stop
    // long before it and find no keyword.
    payload[259] = 3;
    ASSERT_EQ(parse.Run(payload), SML_STATUS_SUCCESS);
    EXPECT_EQ(parse.result.payload_size, 260 % 256);
    EXPECT_STREQ(parse.result.keyword_name, "kw259");
    EXPECT_EQ(parse.copy[259], 3);
    EXPECT_EQ(parse.copy[260], 0xEE);
    EXPECT_EQ(std::vector<uint8_t>(parse.copy.begin(), parse.copy.begin() + 260), payload) << "every byte copied";
    EXPECT_EQ(std::vector<uint8_t>(parse.copy.begin() + 260, parse.copy.end()), std::vector<uint8_t>(4, 0xEE))
        << "nothing written past the payload";
}

TEST(DetectionEventArguments, MissingPiecesAreBadArguments) {
    std::vector<uint8_t> model = kxtest::BuildModel({});
    uint8_t payload[1] = {1};
    uint8_t copy[1] = {};
    SmlModelBlob blob{model.data(), uint32_t(model.size())};
    // Each broken object below differs from a good one in a single field, so a refusal can be put
    // down to that field.
    SmlModelBlob no_data{nullptr, uint32_t(model.size())};
    SmlModelBlob no_size{model.data(), 0};
    SmlDetectionEvent event{0, 1, payload};
    SmlDetectionEvent no_payload{0, 1, nullptr};
    SmlDetectionResult result{};
    result.payload = copy;
    SmlDetectionResult no_copy{};

    EXPECT_EQ(sml_parse_detection_event(nullptr, &event, &result), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_parse_detection_event(&no_data, &event, &result), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_parse_detection_event(&no_size, &event, &result), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_parse_detection_event(&blob, nullptr, &result), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_parse_detection_event(&blob, &event, nullptr), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_parse_detection_event(&blob, &no_payload, &result), SML_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(sml_parse_detection_event(&blob, &event, &no_copy), SML_STATUS_BAD_ARGUMENT)
        << "a result without a payload copy buffer";
    // The same good pieces succeed together, which shows that the refusals above came from the one
    // piece replaced in each call.
    EXPECT_EQ(sml_parse_detection_event(&blob, &event, &result), SML_STATUS_SUCCESS);
}

TEST(DetectionEventArguments, ModelsThatDoNotParseGiveTheParseStatus) {
    uint8_t payload[1] = {1};
    uint8_t copy[1] = {};
    SmlDetectionEvent event{0, 1, payload};
    SmlDetectionResult result{};
    result.payload = copy;

    std::vector<uint8_t> bad_magic = kxtest::BuildModel({});
    kxtest::PokeU32(bad_magic, 0, 0x12345678);
    SmlModelBlob blob{bad_magic.data(), uint32_t(bad_magic.size())};
    EXPECT_EQ(sml_parse_detection_event(&blob, &event, &result), SML_STATUS_FAILURE);

    std::vector<uint8_t> legacy = kxtest::BuildLegacyModel({.version = 4});
    SmlModelBlob old{legacy.data(), uint32_t(legacy.size())};
    EXPECT_EQ(sml_parse_detection_event(&old, &event, &result), SML_STATUS_UNSUPPORTED_VERSION);

    // The blob is given the halved size too, so the parser sees a short model and is not invited
    // to read beyond the buffer.
    std::vector<uint8_t> truncated = kxtest::BuildModel({});
    truncated.resize(truncated.size() / 2);
    SmlModelBlob half{truncated.data(), uint32_t(truncated.size())};
    EXPECT_EQ(sml_parse_detection_event(&half, &event, &result), SML_STATUS_FAILURE);
    // The payload byte is 1 and the copy starts at 0, so a copy made by any of the three failed
    // calls would show here.
    EXPECT_EQ(copy[0], 0) << "a failed parse writes nothing";
}

}  // namespace
