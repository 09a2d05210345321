// The evaluation's written results: a markdown table of equal error rates
// per speaker and pooled, with the keyword-stage rejections, and a JSON
// document with the same numbers and every trial's scores. Both files are
// written through a temporary name and renamed into place.
#ifndef KXVEDRA_TOOLS_EVAL_USERS_EVALUATION_REPORT_H
#define KXVEDRA_TOOLS_EVAL_USERS_EVALUATION_REPORT_H

#include <string>
#include <vector>

#include "tools/eval_users/user_match_evaluation.h"

namespace kxeval {

// Free text about how the evaluations were set up, printed above the tables.
struct ReportContext {
    std::vector<std::string> notes;
};

std::string MarkdownReport(const ReportContext& context, const std::vector<EvaluationResult>& results);
std::string JsonReport(const ReportContext& context, const std::vector<EvaluationResult>& results);

// Writes `text` to `path` through a temporary file beside it; throws
// std::runtime_error naming the file and the cause.
void WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace kxeval

#endif  // KXVEDRA_TOOLS_EVAL_USERS_EVALUATION_REPORT_H
