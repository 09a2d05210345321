// From a false-alarm rate to the keyword level that gives it. The builder
// calibrates every model's thresholds so that level L gives about
// 10^((69 - L) / 15) false alarms per hour on its held-out audio, and writes
// the measured table into the config of the model's folder
// ("//   level 54: 10 per hour, misses ..."). The table of the model's own
// config is used where there is one; the builder's rule otherwise.
#ifndef KXVEDRA_TOOLS_KXVEDRA_LEVEL_CALIBRATION_H
#define KXVEDRA_TOOLS_KXVEDRA_LEVEL_CALIBRATION_H

#include <string>
#include <vector>

namespace kxvedra {

struct CalibrationPoint {
    int level = 0;
    double per_hour = 0.0;
};

// The calibration lines of a config file's text, by rising level; empty when
// it has none.
std::vector<CalibrationPoint> ParseCalibration(const std::string& config_text);

// The config file in the folder of `model_path` when its MODEL_NAME names
// that file; "" otherwise.
std::string ConfigBesideModel(const std::string& model_path);

struct ChosenLevel {
    int level = 0;
    bool reachable = true;  // false: even level 99 is calibrated above the rate asked for
    std::string source;     // where the rate came from, for the user
};

// The least strict level 0-99 whose calibrated rate is at most `per_hour`
// (> 0): between the table's points the rate is interpolated on a log scale,
// beyond them it goes on at the builder's slope (a tenth per 15 levels).
// Without a table, the builder's rule itself.
ChosenLevel LevelForFalseAlarms(const std::vector<CalibrationPoint>& table, double per_hour);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_LEVEL_CALIBRATION_H
