// The workbench's --json output: documents are nlohmann::ordered_json values
// (members keep the order they were added in) printed on one line in the
// workbench's layout, `{"file": "x.wav", "seconds": 3.02}`: ", " between
// members and elements, ": " after a key. Floating-point members named in a
// DecimalPlaces table are printed with that many decimals (the contract
// gives times to the hundredth); other numbers as nlohmann prints them.
// Strings are escaped as JSON requires; bytes that are not valid UTF-8 (file
// names may hold any bytes) become U+FFFD, so the line is always valid JSON.
#ifndef KXVEDRA_TOOLS_KXVEDRA_JSON_OUTPUT_H
#define KXVEDRA_TOOLS_KXVEDRA_JSON_OUTPUT_H

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace kxvedra {

using Json = nlohmann::ordered_json;

// Member name -> decimals for the floating-point values of that member
// (wherever it occurs in the document).
using DecimalPlaces = std::map<std::string, int>;

std::string JsonLine(const Json& document, const DecimalPlaces& places = {});

// Prints the line and a newline on standard output.
void PrintJsonLine(const Json& document, const DecimalPlaces& places = {});

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_JSON_OUTPUT_H
