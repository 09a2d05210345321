// The keyword threshold table from held-out score distributions.
//
// Each calibration negative contributes its peak scores (the best
// hypothesis, then the best one at least a second away from every peak
// taken, and so on): what the detector would report as separate false
// alarms. The upper tail of those peaks is fitted by an exponential above
// their top tenth (peaks over a threshold), which states rates far below
// one per calibration duration; below it the measured counts are used.
// Level L is put at the score whose rate is 10^((69 - L) / 15) per hour, so
// levels map monotonically onto false-alarm rates and one strong negative
// or one weak positive cannot collapse the table.
#ifndef KXVEDRA_BUILDER_THRESHOLD_CALIBRATION_H
#define KXVEDRA_BUILDER_THRESHOLD_CALIBRATION_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "builder/build_model.h"
#include "builder/reference_search.h"

namespace kxbuild {

// Peak scores of one recording's track (paths of at least `range_low`
// frames), at least `separation` frames apart, best first.
std::vector<double> TrackPeaks(const std::vector<ReferenceHypothesis>& track, int range_low, int separation = 100,
                               size_t most = 50);

struct ThresholdCalibration {
    std::vector<int16_t> thresholds;  // 100 levels, strictly rising
    std::vector<LevelRate> levels;    // 100 entries
};

// `positive_scores`: the best score of each calibration positive;
// `negative_peaks`: the peaks of every calibration negative; `hours`: their
// audio. Throws BuildError without negative peaks or audio.
ThresholdCalibration CalibrateThresholds(const std::vector<double>& positive_scores,
                                         const std::vector<double>& negative_peaks, double hours);

// The level each positive reaches (the highest whose threshold its score is
// above, as the detector fires; -1 below level 0), grouped by its
// condition in the order the conditions first appear, each group sorted.
std::vector<std::pair<std::string, std::vector<int>>> LevelsByCondition(const std::vector<double>& positive_scores,
                                                                        const std::vector<std::string>& conditions,
                                                                        const std::vector<int16_t>& thresholds);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_THRESHOLD_CALIBRATION_H
