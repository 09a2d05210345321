/*
 * Turns finished evaluation results into two texts, a markdown table and a JSON document, and puts
 * text on disk. Both report functions walk the same list of results and only format what it holds;
 * rates and counts arrive already computed. Small helpers turn one value or group into a string,
 * and the report functions join these in order, so separators and closing brackets are placed by
 * hand and must stay balanced. Writing is a separate step that knows nothing of the reports, which
 * lets main.cpp store built models through it too.
 */
#include "tools/eval_users/evaluation_report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kxeval {

namespace {

std::string Percent(const std::optional<EqualErrorRate>& rate) {
    if (!rate) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", rate->rate * 100.0);
    return text;
}

// Prints 3 of 20 as "3/20 (15 %)". With no trials the percentage is dropped, because it would
// divide by zero.
std::string Share(size_t part, size_t whole) {
    char text[48];
    if (whole == 0)
        std::snprintf(text, sizeof text, "%zu/0", part);
    else
        std::snprintf(text, sizeof text, "%zu/%zu (%.0f %%)", part, whole, 100.0 * double(part) / double(whole));
    return text;
}

// Serves both the speaker rows and the pooled row. The nine cells must keep the order of the
// header in MarkdownReport. `who` goes in unescaped, which is what lets the pooled row pass bold
// markup.
void TableRow(std::string& out, const std::string& who, const std::string& enrolled, const ErrorRateSet& rates,
              const TrialCounts& genuine, const TrialCounts& impostor) {
    out += "| " + who + " | " + enrolled + " | " + Percent(rates.system) + " | " + Percent(rates.detected) + " | " +
           Percent(rates.level) + " | " + Share(genuine.no_decision, genuine.trials) + " | " +
           Share(impostor.no_decision, impostor.trials) + " | " + Share(genuine.accepted, genuine.trials) + " | " +
           Share(impostor.accepted, impostor.trials) + " |\n";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// JSON has no infinity or NaN, so these become null. An infinite threshold does occur: with
// genuine {1, 1} and impostor {1, 1}, ComputeEqualErrorRate finds the crossing only beyond the
// highest score and returns rate 0.5 with threshold infinity.
std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A null in place of the whole object means that no rate could be computed; a null threshold
// inside an object still comes with a valid rate.
std::string JsonRate(const std::optional<EqualErrorRate>& rate) {
    if (!rate) return "null";
    return "{\"eer\": " + JsonNumber(rate->rate) + ", \"threshold\": " + JsonNumber(rate->threshold) + "}";
}

std::string JsonRates(const ErrorRateSet& rates) {
    return "{\"system\": " + JsonRate(rates.system) + ", \"detected_only\": " + JsonRate(rates.detected) +
           ", \"level\": " + JsonRate(rates.level) + "}";
}

std::string JsonCounts(const TrialCounts& counts) {
    return "{\"trials\": " + std::to_string(counts.trials) +
           ", \"no_keyword_decision\": " + std::to_string(counts.no_decision) +
           ", \"accepted_by_engine\": " + std::to_string(counts.accepted) + "}";
}

std::string JsonTrials(const std::vector<Trial>& trials) {
    std::string out = "[";
    for (size_t n = 0; n < trials.size(); ++n) {
        const Trial& t = trials[n];
        // The separator goes before each entry, so no comma follows the last one, which JSON
        // forbids. An empty list skips the loop and closes as "[]".
        out += n == 0 ? "\n" : ",\n";
        // An absent user score is written as null, which keeps it distinct from a score of 0.
        out += "          {\"recording\": " + JsonString(t.recording) + ", \"spoken_by\": " + JsonString(t.spoken_by) +
               ", \"user_score_q6\": " + (t.result.user_score ? std::to_string(*t.result.user_score) : "null") +
               ", \"user_level\": " + std::to_string(t.result.user_level) +
               ", \"keyword_level\": " + std::to_string(t.result.keyword_level) +
               ", \"accepted\": " + (t.result.accepted ? "true" : "false") + "}";
    }
    return out + (trials.empty() ? "]" : "\n        ]");
}

}  // namespace

std::string MarkdownReport(const ReportContext& context, const std::vector<EvaluationResult>& results) {
    std::string out = "# User-match equal error rates\n\n";
    for (const std::string& note : context.notes) out += "- " + note + "\n";
    out +=
        "\nEER columns: *system* = user score, a recording without keyword decision counted as the lowest "
        "score; *detected* = user score over the recordings the keyword search decided on; *level* = the user "
        "confidence level (0-99) the scan reports. *No decision* = rejected at the keyword stage. *Accepted* = "
        "accepted by the engine at the table's user sensitivity.\n";
    for (const EvaluationResult& r : results) {
        out += "\n## " + r.name + " (keyword \"" + r.phrase + "\", sensitivities: keyword " +
               std::to_string(r.sensitivities.keyword) + ", user " + std::to_string(r.sensitivities.user) + ")\n\n";
        out +=
            "| speaker | enrolled | EER system | EER detected | EER level | genuine no decision | impostor no "
            "decision | genuine accepted | impostor accepted |\n";
        out += "|---|---|---|---|---|---|---|---|---|\n";
        for (const SpeakerResult& s : r.speakers) {
            // Status 0 means the enrollment succeeded and the level is shown; any other status is
            // printed itself, so the table tells why a speaker has no usable rates.
            const std::string enrolled = s.enrollment_status == 0
                                             ? "yes (level " + std::to_string(s.enrollment_level) + ")"
                                             : "no (status " + std::to_string(s.enrollment_status) + ")";
            TableRow(out, s.speaker, enrolled, s.rates, s.genuine_counts, s.impostor_counts);
        }
        // The pooled figures are taken from the result as they stand, not summed from the rows
        // above. The enrolled cell stays empty because it applies to single speakers.
        TableRow(out, "**pooled**", "", r.pooled, r.genuine_counts, r.impostor_counts);
    }
    return out;
}

std::string JsonReport(const ReportContext& context, const std::vector<EvaluationResult>& results) {
    std::string out = "{\n  \"notes\": [";
    for (size_t n = 0; n < context.notes.size(); ++n) out += (n == 0 ? "" : ", ") + JsonString(context.notes[n]);
    out += "],\n  \"evaluations\": [";
    for (size_t e = 0; e < results.size(); ++e) {
        const EvaluationResult& r = results[e];
        out += e == 0 ? "\n" : ",\n";
        // The "pooled" object is closed before the "speakers" array opens; that array and the
        // evaluation's own object are closed together after the speaker loop.
        out += "    {\"name\": " + JsonString(r.name) + ", \"phrase\": " + JsonString(r.phrase) +
               ", \"keyword_sensitivity\": " + std::to_string(r.sensitivities.keyword) +
               ", \"user_sensitivity\": " + std::to_string(r.sensitivities.user) +
               ",\n     \"pooled\": {\"eer\": " + JsonRates(r.pooled) +
               ", \"genuine\": " + JsonCounts(r.genuine_counts) + ", \"impostor\": " + JsonCounts(r.impostor_counts) +
               "},\n     \"speakers\": [";
        for (size_t s = 0; s < r.speakers.size(); ++s) {
            const SpeakerResult& sp = r.speakers[s];
            out += s == 0 ? "\n" : ",\n";
            out += "       {\"speaker\": " + JsonString(sp.speaker) +
                   ", \"enrollment_status\": " + std::to_string(sp.enrollment_status) +
                   ", \"enrollment_level\": " + std::to_string(sp.enrollment_level) +
                   ", \"eer\": " + JsonRates(sp.rates) + ", \"genuine\": " + JsonCounts(sp.genuine_counts) +
                   ", \"impostor\": " + JsonCounts(sp.impostor_counts) +
                   ",\n        \"genuine_trials\": " + JsonTrials(sp.genuine) +
                   ",\n        \"impostor_trials\": " + JsonTrials(sp.impostor) + "}";
        }
        out += "]}";
    }
    return out + "\n  ]\n}\n";
}

// The temporary file lies in the same folder as the target, so the rename stays within one file
// system and a failed write leaves an earlier file at `path` untouched. The folder must already
// exist.
void WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        // Binary mode keeps the bytes exact, which model files need. The enclosing block closes
        // the stream before the rename.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error(temporary + ": cannot be created: " + std::strerror(errno));
        file.write(text.data(), std::streamsize(text.size()));
        // Flushing here makes a late failure, such as a full disk, show in the check below; the
        // destructor would swallow it.
        file.flush();
        if (!file) {
            // The error_code form of remove doesn't throw on a file system error, so a failed
            // clean-up can't replace the write failure being reported.
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw std::runtime_error(temporary + ": write failed");
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::runtime_error(path + ": rename failed: " + error.message());
    }
}

}  // namespace kxeval
