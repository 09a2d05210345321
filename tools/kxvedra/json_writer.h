// A small JSON writer for the workbench's --json output: objects, arrays,
// strings, numbers, booleans and null, one document built into a string.
// Strings are escaped as JSON requires (quote, backslash, every control
// character); bytes that are not valid UTF-8 (file names may hold any bytes)
// become U+FFFD, so the output is always valid UTF-8 JSON.
#ifndef KXVEDRA_TOOLS_KXVEDRA_JSON_WRITER_H
#define KXVEDRA_TOOLS_KXVEDRA_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxvedra {

// `text` as a JSON string literal, quotes included.
std::string JsonQuoted(std::string_view text);

class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The name of the next member of the current object.
    JsonWriter& Key(std::string_view name);
    JsonWriter& String(std::string_view value);
    JsonWriter& Integer(int64_t value);
    // Fixed-point notation with `decimals` digits after the point; a value
    // that is not finite is written as null.
    JsonWriter& Number(double value, int decimals);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    const std::string& text() const { return text_; }

private:
    void BeforeValue();

    std::string text_;
    std::vector<bool> first_;   // per open container: no member written yet
    bool after_key_ = false;
};

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_JSON_WRITER_H
