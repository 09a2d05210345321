/*
 * Gathers what one scan hears and scores, and turns it into a CSV table or an SVG drawing. Samples
 * are reduced on arrival to a lowest and a highest value per block, while steps and detections are
 * kept as they come. Csv and Svg only read this store, so they are called once the scan has ended.
 * Times come from sample positions divided by kInputRateHz, which lines up waveform, levels and
 * detections on one axis. In a step's levels the keywords come first and the user entries after
 * them.
 */
#include "tools/kxvedra/scan_trace.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "tools/kxvedra/audio_input.h"

namespace kxvedra {
namespace {

// Svg also uses this as the widest distance between two steps that still belong to one stretch.
constexpr size_t kEnvelopeBlock = 160;  // 10 ms
// Picked by keyword index modulo the table's size, so a sixth keyword gets the first colour again.
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};

// Every value is passed as a double, so formats may hold only floating-point conversions; whole
// numbers are printed with %.0f. Values beyond those a format uses are ignored. The result is cut
// at 255 characters, so names and paths of free length are appended outside it.
std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[256];
    std::snprintf(text, sizeof(text), format, a, b, c, d);
    return text;
}

// Text for SVG: the five characters XML reserves escaped.
std::string Xml(const std::string& text) {
    // Works byte by byte, which leaves UTF-8 intact: the bytes of a multi-byte character never
    // equal one of these five.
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
    // Quotes inside are doubled and the whole is wrapped: a "b" becomes "a ""b""".
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

// The order of both lists fixes the CSV columns and must match the order of scores and levels in
// each step. The sensitivity only places the threshold in the drawing.
ScanTrace::ScanTrace(std::vector<std::string> keywords, std::vector<std::string> user_entries, int sensitivity)
    : keywords_(std::move(keywords)), users_(std::move(user_entries)), sensitivity_(sensitivity) {}

// Blocks run on across calls: after two calls of 100 samples, one pair is stored and 40 samples
// wait in the open block. A last block that never fills adds no pair, but its samples still count
// towards the duration.
void ScanTrace::AddSamples(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The first sample sets both ends; starting from 0 would stretch a block lying wholly
        // above or below zero.
        if (block_fill_ == 0) block_low_ = block_high_ = samples[i];
        block_low_ = std::min(block_low_, samples[i]);
        block_high_ = std::max(block_high_, samples[i]);
        if (++block_fill_ == kEnvelopeBlock) {
            low_.push_back(block_low_);
            high_.push_back(block_high_);
            block_fill_ = 0;
        }
    }
    samples_ += count;
}

void ScanTrace::AddStep(const StepRecord& step) { steps_.push_back(step); }
void ScanTrace::AddDetection(const Detection& detection) { detections_.push_back(detection); }

std::string ScanTrace::Csv() const {
    std::string text = "time_s,state";
    // Two columns per name, score then level. The row loops below must write cells in this same
    // order.
    for (const std::string& k : keywords_) text += "," + CsvField(k + " score") + "," + CsvField(k + " level");
    for (const std::string& u : users_) text += "," + CsvField(u + " score") + "," + CsvField(u + " level");
    text += "\n";
    for (const StepRecord& step : steps_) {
        text += Format("%.2f", static_cast<double>(step.sample) / kInputRateHz) + "," + std::to_string(step.state);
        for (size_t k = 0; k < keywords_.size(); ++k) {
            // A score of -32768, or a step with too few scores, leaves the cell empty. The comma
            // is written anyway, so later columns do not shift.
            const int score = k < step.keyword_scores.size() ? step.keyword_scores[k] : -32768;
            text += "," + (score == -32768 ? std::string() : std::to_string(score));
            text += "," + (k < step.levels.size() ? std::to_string(step.levels[k]) : std::string());
        }
        for (size_t j = 0; j < users_.size(); ++j) {
            const int score = j < step.user_scores.size() ? step.user_scores[j] : -32768;
            text += "," + (score == -32768 ? std::string() : std::to_string(score));
            // User levels follow the keyword levels: with 2 keywords, user entry 1 has its level
            // at index 3.
            const size_t at = keywords_.size() + j;
            text += "," + (at < step.levels.size() ? std::to_string(step.levels[at]) : std::string());
        }
        text += "\n";
    }
    return text;
}

// The plot has a fixed resolution, whatever the recording's length: one
// pixel column holds the smallest and the largest value of its stretch, so
// an hour draws as many strokes as a minute.
namespace {

// The waveform fills y 40 to 160 and the levels 200 to 400, leaving 50 below for the captions and
// the time marks.
constexpr double kWidth = 1000, kLeft = 50, kRight = 20, kWaveTop = 40, kWaveHeight = 120, kLevelTop = 200,
                 kLevelHeight = 200, kHeight = 450;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
// 1000 less the margins of 50 and 20 gives 930 columns, one per unit of width.
constexpr size_t kColumns = static_cast<size_t>(kPlotWidth);
constexpr double kCharacterWidth = 7;  // of the 12-pixel sans-serif labels, generously

// The flag tells a column without values from one whose values are all 0.
struct Column {
    bool used = false;
    double low = 0, high = 0;
    void Add(double value) {
        low = used ? std::min(low, value) : value;
        high = used ? std::max(high, value) : value;
        used = true;
    }
};

// "M x y1 V y2 L x y1 V y2 ..." through the columns; a new move after every
// column without values.
std::string ColumnPath(const std::vector<Column>& columns, const std::function<double(double)>& y) {
    std::string path;
    bool drawing = false;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (!columns[c].used) {
            drawing = false;
            continue;
        }
        // Each column is a vertical stroke at its centre, from its highest value down to its
        // lowest; column 0 stands at x 50.5. L ties it to the column before, M starts afresh.
        path += Format(drawing ? "L%.1f %.1fV%.1f" : "M%.1f %.1fV%.1f", kLeft + static_cast<double>(c) + 0.5,
                       y(columns[c].high), y(columns[c].low));
        drawing = true;
    }
    return path;
}

}  // namespace

std::string ScanTrace::Svg(const std::string& title) const {
    // The lower bound keeps the divisions by the duration valid for an empty recording.
    const double seconds = std::max(static_cast<double>(samples_) / kInputRateHz, 0.01);
    const auto x = [&](double t) { return kLeft + kPlotWidth * t / seconds; };
    // Clamped to the columns that exist: a time at the very end would give 930 and lands in 929.
    // In a 10 s recording, 5 s falls in column 465.
    const auto column_of = [&](double t) {
        return std::min(kColumns - 1, static_cast<size_t>(std::max(0.0, kPlotWidth * t / seconds)));
    };
    // SVG's y grows downwards, so level 99 is at 200 and level 0 at 400.
    const auto level_y = [&](double level) { return kLevelTop + kLevelHeight * (1.0 - level / 99.0); };
    const double middle = kWaveTop + kWaveHeight / 2;
    // Silence lies at y 100, and a sample of -32768 reaches the panel's lower edge at 160.
    const auto wave_y = [&](double sample) { return middle - sample * (kWaveHeight / 2) / 32768.0; };
    std::string svg = Format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n",
        kWidth, kHeight);
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + Format("%.0f", kLeft) + "\" y=\"20\" font-size=\"14\">" + Xml(title) + "</text>\n";
    // Waveform: the extremes of each column.
    std::vector<Column> wave(kColumns);
    for (size_t i = 0; i < low_.size(); ++i) {
        // A block is placed by the time of its first sample. Both its extremes go into that
        // column, so a short peak survives however many blocks share it.
        const size_t c = column_of(static_cast<double>(i * kEnvelopeBlock) / kInputRateHz);
        wave[c].Add(low_[i]);
        wave[c].Add(high_[i]);
    }
    svg += "<text x=\"5\" y=\"" + Format("%.0f", kWaveTop + 10) +
           "\">audio</text>\n<path stroke=\"#555\" fill=\"none\" d=\"" + ColumnPath(wave, wave_y) + "\"/>\n";
    // Level axis, the threshold at the armed level, and each keyword's level.
    svg += Format("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#ccc\"/>\n", kLeft,
                  kLevelTop, kPlotWidth, kLevelHeight);
    // The 4 added to y lowers the text's baseline, so that the digits sit centred on their level.
    for (int level : {0, 50, 99})
        svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%.0f</text>\n", kLeft - 5, level_y(level) + 4,
                      level);
    svg += Format("<text x=\"5\" y=\"%.0f\">level</text>\n", kLevelTop - 8);
    svg += Format("<line x1=\"%.0f\" x2=\"%.0f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#888\" stroke-dasharray=\"6 4\"/>\n",
                  kLeft, kLeft + kPlotWidth, level_y(sensitivity_), level_y(sensitivity_));
    svg += Format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#888\">threshold at level %.0f</text>\n",
                  kLeft + kPlotWidth, level_y(sensitivity_) - 4, sensitivity_);
    for (size_t k = 0; k < keywords_.size(); ++k) {
        const char* colour = kColours[k % std::size(kColours)];
        // One stretch per arming: the detector is deaf while it warms up
        // after a re-arming, and no line crosses that gap.
        std::string path;
        std::vector<Column> columns(kColumns);
        uint64_t last = 0;
        for (size_t i = 0; i < steps_.size(); ++i) {
            const StepRecord& step = steps_[i];
            if (k >= step.levels.size()) continue;
            // With the last step at sample 16000, one at 16160 continues the stretch and a later
            // one starts a new one. The columns are turned into a path and emptied here because in
            // a long recording the gap may be narrower than a column, and ColumnPath breaks only
            // at empty ones.
            if (i > 0 && step.sample > last + kEnvelopeBlock) {
                path += ColumnPath(columns, level_y);
                columns.assign(kColumns, Column{});
            }
            columns[column_of(static_cast<double>(step.sample) / kInputRateHz)].Add(step.levels[k]);
            last = step.sample;
        }
        // The last stretch has no gap after it to write it out.
        path += ColumnPath(columns, level_y);
        svg += std::string("<path fill=\"none\" stroke=\"") + colour + "\" d=\"" + path + "\"/>\n";
        svg += std::string("<text x=\"") + Format("%.0f", kLeft + 10 + 150 * double(k)) + "\" y=\"" +
               Format("%.0f", kLevelTop + kLevelHeight + 20) + "\" fill=\"" + colour + "\">level of \"" +
               Xml(keywords_[k]) + "\"</text>\n";
    }
    // Detections: a line through both panels per column that has one, and
    // the keyword and its level where a label fits without covering the
    // last one, turned to the left of its line near the right edge.
    size_t last_column = kColumns;
    // Right end of the last label drawn, with its margin; a new label must start beyond it.
    double label_end = 0;
    for (const Detection& d : detections_) {
        const double t = static_cast<double>(d.sample) / kInputRateHz;
        const size_t column = column_of(t);
        // Compares with the previous detection only, which is enough while detections come in
        // order of time. The start value kColumns is never a real column, so the first one is
        // drawn.
        if (column == last_column) continue;
        last_column = column;
        svg += Format("<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.0f\" y2=\"%.0f\" stroke=\"#d62728\" stroke-width=\"2\"/>\n",
                      x(t), x(t), kWaveTop, kLevelTop + kLevelHeight);
        // The cast turns a negative index into a huge one, so a single comparison covers both ends
        // and gives an empty name.
        const std::string name = size_t(d.keyword) < keywords_.size() ? keywords_[size_t(d.keyword)] : "";
        const std::string label = Xml(name) + Format(" %.0f at %.2f s", d.level, t);
        // An estimate from the unescaped name, with 16 characters for the level and time:
        // "computer" gives 7 * 24 = 168, so its label turns left once x passes 809.
        const double width = kCharacterWidth * static_cast<double>(name.size() + 16);
        const bool to_the_left = x(t) + 3 + width > kWidth - kRight;
        const double from = to_the_left ? x(t) - 3 - width : x(t) + 3;
        // Only the label is dropped; the line of this detection is already in the drawing.
        if (from < label_end || from < 0) continue;
        label_end = from + width + 6;
        svg += Format(to_the_left ? "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"end\" fill=\"#d62728\">"
                                  : "<text x=\"%.1f\" y=\"%.0f\" fill=\"#d62728\">",
                      to_the_left ? x(t) - 3 : x(t) + 3, kWaveTop + 12) +
               label + "</text>\n";
    }
    // Time axis: at most about ten marks.
    double step = 3600;
    // Takes the smallest step that gives at most ten intervals: for 45 s, 2 gives 22.5 and 5 gives
    // 9, so marks stand every 5 s. Beyond five hours no candidate fits and the marks stay an hour
    // apart.
    for (double candidate : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 1800.0})
        if (seconds / candidate <= 10) {
            step = candidate;
            break;
        }
    // Repeated adding of a step such as 0.1 drifts slightly; the tolerance keeps a mark that falls
    // on the end.
    for (double t = 0; t <= seconds + 1e-9; t += step)
        svg += Format(step < 1 ? "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%.1f</text>\n"
                               : "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%.0f</text>\n",
                      x(t), kLevelTop + kLevelHeight + 40, t);
    svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">seconds</text>\n", kWidth - kRight, kHeight - 5);
    svg += "</svg>\n";
    return svg;
}

}  // namespace kxvedra
