// The pieces of the module's blocks the workbench shows: a keyword table (in
// a user model data section, an arming pattern, a detection result) and a
// model's names and pairs, as JSON and as readable lines.
#ifndef KXVEDRA_TOOLS_KXVEDRA_PATTERN_TEXT_H
#define KXVEDRA_TOOLS_KXVEDRA_PATTERN_TEXT_H

#include <string>

#include "adapter/arming_pattern.h"
#include "tools/kxvedra/json_output.h"
#include "tools/kxvedra/model_file.h"

namespace kxvedra {

Json ModelSummaryJson(const ModelSummary& summary);
// "2 keywords ("computer", "Computer"), users ("KXUSER"), pairs: KXUSER/computer"
std::string ModelSummaryText(const ModelSummary& summary);

// A checked arming pattern: header, thresholds, keyword table, model.
Json PatternJson(const ArmingPatternView& view, const ModelSummary& model);
void PrintPattern(const ArmingPatternView& view, const ModelSummary& model);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_PATTERN_TEXT_H
