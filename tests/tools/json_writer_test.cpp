// The workbench's JSON writer: strings escaped as JSON requires and always
// valid UTF-8, numbers in fixed notation, members and elements separated.
#include "tools/kxvedra/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace kxvedra {
namespace {

TEST(JsonQuoted, EscapesWhatJsonRequiresAndKeepsValidUtf8) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // In these cases each byte of a broken sequence becomes one U+FFFD, written EF BF BD, so the
    // two bytes of the overlong slash give two and the four beyond U+10FFFF give four. The string
    // of other controls is given its length because it contains a NUL, where a plain literal would
    // end.
    const Case cases[] = {
        {"plain", "computer", "\"computer\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"named controls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"other controls", std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
        {"slash and delete unchanged", "a/b\x7f", "\"a/b\x7f\""},
        {"two, three and four byte UTF-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4\""},
        {"lone continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"truncated sequence at the end", "a\xE2\x82", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.in), c.out) << c.name;
}

TEST(JsonWriter, SeparatesMembersAndElements) {
    JsonWriter json;
    json.BeginObject();
    json.Key("file").String("x.wav");
    json.Key("seconds").Number(3.0249, 2);
    json.Key("detections").BeginArray();
    // The calls chain because each returns a writer to go on with. The test adds no comma or colon
    // itself, so those in the expected text come from the writer.
    json.BeginObject().Key("keyword").String("computer").Key("level").Integer(87).EndObject();
    json.BeginObject().Key("ok").Bool(true).Key("none").Null().EndObject();
    json.EndArray();
    json.Key("empty").BeginArray().EndArray();
    json.EndObject();
    EXPECT_EQ(json.text(),
              "{\"file\": \"x.wav\", \"seconds\": 3.02, \"detections\": [{\"keyword\": \"computer\", \"level\": 87}, "
              "{\"ok\": true, \"none\": null}], \"empty\": []}");
}

TEST(JsonWriter, NumbersAreFixedAndAlwaysValid) {
    struct Case {
        double value;
        int decimals;
        const char* out;
    };
    // A value that rounds to zero loses its sign: -0.001 with 2 decimals is 0.00, not -0.00. NaN
    // and infinity have no JSON number and become null.
    const Case cases[] = {
        {1.305, 3, "1.305"}, {2.0, 2, "2.00"}, {-0.001, 2, "0.00"}, {-1.5, 1, "-1.5"},
        {1e300, 0, nullptr},  // long, but a plain number
        {std::numeric_limits<double>::quiet_NaN(), 2, "null"},
        {std::numeric_limits<double>::infinity(), 2, "null"},
    };
    for (const Case& c : cases) {
        // A new writer for each case, so text() holds this one number alone.
        JsonWriter json;
        json.Number(c.value, c.decimals);
        if (c.out != nullptr) {
            EXPECT_EQ(json.text(), c.out) << c.value;
        } else {
            // 1e300 in fixed notation has 301 digits. Only length and digits are compared, since
            // the nearest double is not exactly a one with 300 zeros.
            EXPECT_EQ(json.text().size(), 301u);
            EXPECT_EQ(json.text().find_first_not_of("0123456789"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kxvedra
