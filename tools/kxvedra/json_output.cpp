/*
 * Turns a JSON document into one line of text by walking it recursively and laying out objects and
 * arrays itself, while scalars and keys go through the library's own dump. The name of the
 * enclosing member travels down the recursion, which is how a floating-point value finds its
 * number of decimals.
 */
#include "tools/kxvedra/json_output.h"

#include <cmath>
#include <cstdio>

namespace kxvedra {
namespace {

// The replace handler substitutes invalid UTF-8, where the default one would throw.
std::string Scalar(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value)) return "null";
    char buffer[400];  // the largest double has 309 integer digits
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals < 0 ? 0 : decimals > 17 ? 17 : decimals, value);
    // "-0.00" is valid JSON but reads oddly; small negatives round to 0.
    std::string number = buffer;
    // -0.004 at two decimals becomes 0.00, while -0.006 keeps its sign as -0.01.
    if (number[0] == '-' && number.find_first_not_of("-0.") == std::string::npos) number.erase(0, 1);
    return number;
}

// `member` is the name of the member the value belongs to ("" at the top).
void Append(std::string* out, const Json& value, const std::string& member, const DecimalPlaces& places) {
    if (value.is_object()) {
        *out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) *out += ", ";
            first = false;
            *out += Scalar(Json(key));
            *out += ": ";
            Append(out, item, key, places);
        }
        *out += '}';
    } else if (value.is_array()) {
        *out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first) *out += ", ";
            first = false;
            // Elements inherit the array's member name, so a decimals entry covers each float in
            // the list.
            Append(out, item, member, places);
        }
        *out += ']';
    } else if (value.is_number_float() && places.count(member) != 0) {
        *out += Fixed(value.get<double>(), places.at(member));
    } else if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        *out += "null";
    } else {
        *out += Scalar(value);
    }
}

}  // namespace

std::string JsonLine(const Json& document, const DecimalPlaces& places) {
    std::string out;
    Append(&out, document, "", places);
    return out;
}

void PrintJsonLine(const Json& document, const DecimalPlaces& places) {
    std::printf("%s\n", JsonLine(document, places).c_str());
    // Flushed so that a reader on a pipe gets each line at once.
    std::fflush(stdout);
}

}  // namespace kxvedra
