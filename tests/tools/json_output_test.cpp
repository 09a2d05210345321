// The workbench's JSON lines: nlohmann-json's escaping, always valid UTF-8,
// the one-line layout with ", " and ": ", members in the order they were
// added, and fixed decimals for the members that ask for them.
#include "tools/kxvedra/json_output.h"

#include <gtest/gtest.h>

#include <limits>

namespace kxvedra {
namespace {

TEST(JsonLine, EscapesWhatJsonRequiresAndKeepsValidUtf8) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "computer", "\"computer\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"named controls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"other controls", std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
        {"slash and delete unchanged", "a/b\x7f", "\"a/b\x7f\""},
        {"two, three and four byte UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4\""},
        {"lone continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonLine(Json(c.in)), c.out) << c.name;
}

// Whatever nlohmann makes of a broken sequence, the line parses back.
TEST(JsonLine, BrokenUtf8StillGivesAValidLine) {
    for (const std::string broken : {"a\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF\xFE"}) {
        const std::string line = JsonLine(Json{{"file", broken}});
        EXPECT_TRUE(Json::accept(line)) << line;
        EXPECT_NE(line.find("\xEF\xBF\xBD"), std::string::npos) << line;
    }
}

TEST(JsonLine, SeparatesMembersAndElementsInTheirOrder) {
    Json json = {{"file", "x.wav"}, {"seconds", 3.0249}, {"detections", Json::array()}};
    json["detections"].push_back({{"keyword", "computer"}, {"level", 87}, {"time_s", 1.5}});
    json["detections"].push_back({{"ok", true}, {"none", nullptr}});
    json["empty"] = Json::array();
    EXPECT_EQ(JsonLine(json, {{"seconds", 2}, {"time_s", 2}}),
              "{\"file\": \"x.wav\", \"seconds\": 3.02, \"detections\": [{\"keyword\": \"computer\", \"level\": 87, "
              "\"time_s\": 1.50}, {\"ok\": true, \"none\": null}], \"empty\": []}");
}

TEST(JsonLine, FixedDecimalsAreAlwaysValidNumbers) {
    struct Case {
        double value;
        int decimals;
        const char* out;
    };
    const Case cases[] = {
        {1.305, 3, "1.305"},
        {2.0, 2, "2.00"},
        {-0.001, 2, "0.00"},
        {-1.5, 1, "-1.5"},
        {1e300, 0, nullptr},  // long, but a plain number
        {std::numeric_limits<double>::quiet_NaN(), 2, "null"},
        {std::numeric_limits<double>::infinity(), 2, "null"},
    };
    for (const Case& c : cases) {
        const std::string line = JsonLine(Json{{"x", c.value}}, {{"x", c.decimals}});
        const std::string number = line.substr(6, line.size() - 7);  // {"x": ...}
        if (c.out != nullptr) {
            EXPECT_EQ(number, c.out) << c.value;
        } else {
            EXPECT_EQ(number.size(), 301u);
            EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
        }
    }
    // Without a place count a value keeps nlohmann's shortest form; a value
    // that is not finite is still null.
    EXPECT_EQ(JsonLine(Json{{"y", 0.1}}), "{\"y\": 0.1}");
    EXPECT_EQ(JsonLine(Json{{"y", std::numeric_limits<double>::infinity()}}), "{\"y\": null}");
}

}  // namespace
}  // namespace kxvedra
