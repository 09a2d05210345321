/*
 * Collects what a scan feeds it and renders the collection as CSV text or as an SVG picture.
 * Samples are folded into a low and a high extreme per block as they come in, while steps and
 * detections are kept whole in the order they arrive. Csv and Svg only read that state, so they
 * show what has been added up to the call. Both take a step's levels as one list with the keywords
 * first; the table goes on to the user entries, the picture draws the keyword levels alone.
 */
#include "tools/kxvedra/scan_trace.h"

#include <algorithm>
#include <cstdio>

#include "tools/kxvedra/audio_input.h"

namespace kxvedra {
namespace {

constexpr size_t kEnvelopeBlock = 160;  // 10 ms
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};

// Values travel as doubles, whole numbers included, so a format may hold only floating-point
// conversions such as %.0f. Arguments the format does not name are ignored, and text past 255
// characters is cut off; titles and keywords, whose length is open, are appended outside it.
std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[256];
    std::snprintf(text, sizeof(text), format, a, b, c, d);
    return text;
}

// Text for SVG: the five characters XML reserves escaped.
std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// A CSV field: quoted when it holds a comma, quote or line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    // Quotes inside the field are doubled, so say "hi" becomes "say ""hi""" once the outer quotes
    // are on.
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

ScanTrace::ScanTrace(std::vector<std::string> keywords, std::vector<std::string> user_entries, int sensitivity)
    : keywords_(std::move(keywords)), users_(std::move(user_entries)), sensitivity_(sensitivity) {}

void ScanTrace::AddSamples(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The first sample of a block sets both extremes; starting from zero would stretch a block
        // that lies wholly above or below it. The fill count outlives the call, so chunk sizes do
        // not matter: after two calls of 100 samples, one block is stored and 40 samples wait in
        // the next.
        if (block_fill_ == 0) block_low_ = block_high_ = samples[i];
        block_low_ = std::min(block_low_, samples[i]);
        block_high_ = std::max(block_high_, samples[i]);
        if (++block_fill_ == kEnvelopeBlock) {
            low_.push_back(block_low_);
            high_.push_back(block_high_);
            block_fill_ = 0;
        }
    }
    // Counts the samples of an unfinished block too, so the time axis covers the full length while
    // the waveform has strokes for whole blocks only.
    samples_ += count;
}

void ScanTrace::AddStep(const StepRecord& step) { steps_.push_back(step); }
void ScanTrace::AddDetection(const Detection& detection) { detections_.push_back(detection); }

// A row has 2 + 2 * (keywords + users) fields, like the header; a missing value leaves its field
// empty, which keeps the columns aligned.
std::string ScanTrace::Csv() const {
    std::string text = "time_s,state";
    for (const std::string& k : keywords_) text += "," + CsvField(k + " score") + "," + CsvField(k + " level");
    for (const std::string& u : users_) text += "," + CsvField(u + " score") + "," + CsvField(u + " level");
    text += "\n";
    for (const StepRecord& step : steps_) {
        text += Format("%.2f", static_cast<double>(step.sample) / kInputRateHz) + "," + std::to_string(step.state);
        for (size_t k = 0; k < keywords_.size(); ++k) {
            // -32768 stands for no score, whether the step carries that value or its list is too
            // short.
            const int score = k < step.keyword_scores.size() ? step.keyword_scores[k] : -32768;
            text += "," + (score == -32768 ? std::string() : std::to_string(score));
            text += "," + (k < step.levels.size() ? std::to_string(step.levels[k]) : std::string());
        }
        for (size_t j = 0; j < users_.size(); ++j) {
            const int score = j < step.user_scores.size() ? step.user_scores[j] : -32768;
            text += "," + (score == -32768 ? std::string() : std::to_string(score));
            // User levels follow the keyword levels: with two keywords, the second user entry
            // reads index 3.
            const size_t at = keywords_.size() + j;
            text += "," + (at < step.levels.size() ? std::to_string(step.levels[at]) : std::string());
        }
        text += "\n";
    }
    return text;
}

std::string ScanTrace::Svg(const std::string& title) const {
    const double width = 1000, left = 50, right = 20, wave_top = 40, wave_height = 120, level_top = 200,
                 level_height = 200, height = 450;
    const double plot_width = width - left - right;
    // The floor of 0.01 s keeps x from dividing by zero when no samples were added.
    const double seconds = std::max(static_cast<double>(samples_) / kInputRateHz, 0.01);
    // Time 0 falls at 50 and the end at 980, so the middle of the recording is at 515.
    const auto x = [&](double t) { return left + plot_width * t / seconds; };
    // SVG's y grows downward, so level 99 lies at y 200 and level 0 at 400; level 50 gives 200 +
    // 200 * 49 / 99, about 299.
    const auto level_y = [&](double level) { return level_top + level_height * (1.0 - level / 99.0); };
    std::string svg = Format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n",
        width, height);
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + Format("%.0f", left) + "\" y=\"20\" font-size=\"14\">" + Xml(title) + "</text>\n";
    // Waveform: one vertical stroke per 10 ms between its extremes.
    svg += "<text x=\"5\" y=\"" + Format("%.0f", wave_top + 10) +
           "\">audio</text>\n<path stroke=\"#555\" fill=\"none\" d=\"";
    const double middle = wave_top + wave_height / 2;
    for (size_t i = 0; i < low_.size(); ++i) {
        const double t = static_cast<double>(i * kEnvelopeBlock) / kInputRateHz;
        // Moves to the high sample and draws straight down to the low one. Full scale is 60 units
        // around y 100, so a sample of 16384 lands at 70 and -32768 at 160.
        svg += Format("M%.1f %.1fV%.1f", x(t), middle - high_[i] * (wave_height / 2) / 32768.0,
                      middle - low_[i] * (wave_height / 2) / 32768.0);
    }
    svg += "\"/>\n";
    // Level axis, the threshold at the sensitivity, and each keyword's level.
    svg += Format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#ccc\"/>\n", left,
                  level_top, plot_width, level_height);
    for (int level : {0, 50, 99})
        svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%.0f</text>\n", left - 5, level_y(level) + 4,
                      level);
    svg += Format("<text x=\"5\" y=\"%.0f\">level</text>\n", level_top - 8);
    svg += Format("<line x1=\"%.0f\" x2=\"%.0f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#888\" stroke-dasharray=\"6 4\"/>\n",
                  left, left + plot_width, level_y(sensitivity_), level_y(sensitivity_));
    svg +=
        Format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#888\">threshold at sensitivity %.0f</text>\n",
               left + plot_width, level_y(sensitivity_) - 4, sensitivity_);
    for (size_t k = 0; k < keywords_.size(); ++k) {
        // The colours repeat after five keywords, so the sixth shares the first one's.
        const char* colour = kColours[k % std::size(kColours)];
        svg += std::string("<polyline fill=\"none\" stroke=\"") + colour + "\" points=\"";
        for (const StepRecord& step : steps_)
            if (k < step.levels.size())
                svg +=
                    Format("%.1f,%.1f ", x(static_cast<double>(step.sample) / kInputRateHz), level_y(step.levels[k]));
        svg += "\"/>\n";
        svg += std::string("<text x=\"") + Format("%.0f", left + 10 + 150 * double(k)) + "\" y=\"" +
               Format("%.0f", level_top + level_height + 20) + "\" fill=\"" + colour + "\">level of \"" +
               Xml(keywords_[k]) + "\"</text>\n";
    }
    // Detections: a line through both panels and the level reached.
    for (const Detection& d : detections_) {
        const double t = static_cast<double>(d.sample) / kInputRateHz;
        svg += Format("<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.0f\" y2=\"%.0f\" stroke=\"#d62728\" stroke-width=\"2\"/>\n",
                      x(t), x(t), wave_top, level_top + level_height);
        // The cast would turn a negative index into a huge one, so a single comparison covers both
        // ends; an index out of range is drawn without a name.
        const std::string name = size_t(d.keyword) < keywords_.size() ? keywords_[size_t(d.keyword)] : "";
        svg += Format("<text x=\"%.1f\" y=\"%.0f\" fill=\"#d62728\">", x(t) + 3, wave_top + 12) + Xml(name) +
               Format(" %.0f at %.2f s</text>\n", d.level, t);
    }
    // Time axis.
    const double step = seconds > 60 ? 10 : seconds > 10 ? 2 : seconds > 2 ? 0.5 : 0.1;
    // The small slack keeps the last label when repeated adding overshoots the end by a rounding
    // error.
    for (double t = 0; t <= seconds + 1e-9; t += step)
        svg += Format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%.1f</text>\n", x(t),
                      level_top + level_height + 40, t);
    svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">seconds</text>\n", width - right, height - 5);
    svg += "</svg>\n";
    return svg;
}

}  // namespace kxvedra
