/*
 * Turns a wanted false-alarm rate into the lowest detector level expected to meet it. Calibration
 * points are read from comments in a model's config text, sorted by level, and joined into a curve
 * that is straight in log10 of the rate. The level search walks that curve upward from 0; with no
 * points it uses a fixed default line.
 */
#include "tools/kxvedra/level_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kxvedra {
namespace {

constexpr double kLevelsPerDecade = 15.0;  // the builder's slope
constexpr int kOneAnHourLevel = 69;
constexpr int kHighestLevel = 99;

// log10 of the calibrated rate at `level`.
double LogRateAt(const std::vector<CalibrationPoint>& table, int level) {
    // Without points the line passes through one an hour at level 69, so level 84 gives (69 - 84)
    // / 15 = -1, or 0.1 an hour.
    if (table.empty()) return (kOneAnHourLevel - level) / kLevelsPerDecade;
    if (level <= table.front().level)
        return std::log10(table.front().per_hour) + (table.front().level - level) / kLevelsPerDecade;
    if (level >= table.back().level)
        return std::log10(table.back().per_hour) - (level - table.back().level) / kLevelsPerDecade;
    for (size_t i = 1; i < table.size(); ++i) {
        const CalibrationPoint &low = table[i - 1], &high = table[i];
        if (level > high.level) continue;
        // Levels are distinct after parsing, so the divisor is never zero. Between 10 an hour at
        // 60 and 1 at 70, level 65 gives about 3.16.
        const double along = static_cast<double>(level - low.level) / (high.level - low.level);
        return std::log10(low.per_hour) + along * (std::log10(high.per_hour) - std::log10(low.per_hour));
    }
    return std::log10(table.back().per_hour);
}

}  // namespace

std::vector<CalibrationPoint> ParseCalibration(const std::string& config_text) {
    std::vector<CalibrationPoint> table;
    std::istringstream lines(config_text);
    std::string line;
    while (std::getline(lines, line)) {
        int level = 0;
        double per_hour = 0.0;
        char tail[16] = {};
        // Only positive finite rates are kept, because LogRateAt takes their log10.
        if (std::sscanf(line.c_str(), " // level %d: %lf per %15s", &level, &per_hour, tail) == 3 &&
            std::string(tail).rfind("hour", 0) == 0 && level >= 0 && level <= kHighestLevel && per_hour > 0 &&
            std::isfinite(per_hour))
            table.push_back({level, per_hour});
    }
    std::sort(table.begin(), table.end(),
              [](const CalibrationPoint& a, const CalibrationPoint& b) { return a.level < b.level; });
    table.erase(std::unique(table.begin(), table.end(),
                            [](const CalibrationPoint& a, const CalibrationPoint& b) { return a.level == b.level; }),
                table.end());
    return table;
}

std::string ConfigBesideModel(const std::string& model_path) {
    namespace fs = std::filesystem;
    const fs::path config = fs::path(model_path).parent_path() / "config";
    std::ifstream file(config);
    if (!file) return "";
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first MODEL_NAME line decides: the text after its 11 characters must equal the
        // model's file name exactly, or the result is empty.
        if (line.rfind("MODEL_NAME:", 0) == 0)
            return line.substr(11) == fs::path(model_path).filename().string() ? config.string() : "";
    }
    return "";
}

ChosenLevel LevelForFalseAlarms(const std::vector<CalibrationPoint>& table, double per_hour) {
    ChosenLevel chosen;
    // A rate of 0 becomes minus infinity, which no level meets, so the result is level 99 marked
    // unreachable.
    const double wanted = std::log10(per_hour);
    for (int level = 0; level <= kHighestLevel; ++level) {
        // A rate equal to the one asked for, up to rounding, is taken.
        if (LogRateAt(table, level) <= wanted + 1e-9) {
            chosen.level = level;
            return chosen;
        }
    }
    chosen.level = kHighestLevel;
    chosen.reachable = false;
    return chosen;
}

}  // namespace kxvedra
