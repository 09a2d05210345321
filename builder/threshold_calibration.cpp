/*
 * Turns detector scores into a table of thresholds, one per level, and reports what each level
 * costs in false alarms and misses. Tracks are first reduced to separate peaks; the peaks of the
 * negatives, with their hours of audio, then fix every threshold before any level is measured
 * against it. The finished table can place positives on levels by condition. The functions keep no
 * state between calls and share only the level-to-rate scale, which is used in both directions.
 */
#include "builder/threshold_calibration.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kxbuild {
namespace {

constexpr int kLevels = 100;
constexpr int kDefaultLevel = 69;
constexpr double kLevelsPerDecade = 15.0;
constexpr double kTailShare = 0.1;  // the top tenth of the peaks makes the fitted tail
constexpr size_t kLeastTailPeaks = 10;
constexpr double kLeastTailScale = 150.0;  // score units per e-fold of the rate

// Fifteen levels change the rate tenfold: level 69 is 1 per hour, level 84 is 0.1, level 99 is
// 0.01.
double RateOfLevel(int level) { return std::pow(10.0, (kDefaultLevel - level) / kLevelsPerDecade); }

}  // namespace

int LevelForFalseAlarmsPerHour(double per_hour) {
    // Written as a negation so that NaN, like zero and negative rates, gets the strictest level
    // and never reaches the logarithm.
    if (!(per_hour > 0.0)) return kLevels - 1;
    const double level = kDefaultLevel - kLevelsPerDecade * std::log10(per_hour);
    return static_cast<int>(std::clamp(std::lround(level), 0L, static_cast<long>(kLevels - 1)));
}

std::vector<double> TrackPeaks(const std::vector<ReferenceHypothesis>& track, int range_low, int separation,
                               size_t most) {
    std::vector<std::pair<double, int>> candidates;
    for (size_t t = 0; t < track.size(); ++t) {
        if (track[t].duration >= range_low && track[t].score > -32768.0) {
            candidates.emplace_back(track[t].score, static_cast<int>(t));
        }
    }
    // Best first, so the loop below can be greedy; being stable, the sort lets the earlier frame
    // win among equal scores.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<int> taken;
    std::vector<double> peaks;
    for (const auto& [score, frame] : candidates) {
        if (peaks.size() >= most) break;
        bool near = false;
        // With a separation of 100, a peak at frame 50 rules out frame 149 but not frame 150.
        for (int t : taken) near = near || std::abs(t - frame) < separation;
        if (near) continue;
        taken.push_back(frame);
        peaks.push_back(score);
    }
    return peaks;
}

ThresholdCalibration CalibrateThresholds(const std::vector<double>& positive_scores,
                                         const std::vector<double>& negative_peaks, double hours) {
    if (negative_peaks.empty() || !(hours > 0.0)) {
        throw BuildError("threshold calibration: the calibration negatives gave no scores");
    }
    std::vector<double> peaks = negative_peaks;
    std::sort(peaks.begin(), peaks.end(), std::greater<>());
    const size_t n = peaks.size();
    // 255 peaks give a tail of 26, 40 give the minimum of 10, and 6 are all used.
    const size_t tail = std::min(n, std::max(kLeastTailPeaks, static_cast<size_t>(std::ceil(kTailShare * n))));
    const double u = peaks[tail - 1];
    double excess = 0.0;
    for (size_t i = 0; i < tail; ++i) excess += peaks[i] - u;
    // The mean excess over u is the exponential's scale. The lower bound keeps it above zero when
    // the tail peaks are equal, since the rate formula below divides by it.
    const double beta = std::max(kLeastTailScale, excess / static_cast<double>(tail));
    const double tail_rate = static_cast<double>(tail) / hours;

    // The score whose rate is `rate` per hour.
    auto score_at_rate = [&](double rate) {
        // With 10 tail peaks in 5 hours the tail rate is 2 per hour; at 0.2 per hour and beta 150
        // the score is u + 150 ln 10, about u + 345.
        if (rate <= tail_rate) return u + beta * std::log(tail_rate / rate);
        const double count = rate * hours;  // more than `tail` peaks above
        // Past the lowest peak there is nothing to interpolate, so the same scale extends the
        // curve downwards from it.
        if (count >= static_cast<double>(n)) return peaks[n - 1] - beta * std::log(count / static_cast<double>(n));
        // Between measured peaks: interpolate in the count.
        const size_t below =
            static_cast<size_t>(std::floor(count));  // peaks[below - 1] has `below` peaks at or above it
        // A count of 12.5 lands halfway between the 12th and 13th peaks. At a count of `tail` this
        // gives u, so it meets the fitted branch without a jump.
        const double frac = count - static_cast<double>(below);
        const double high = peaks[std::max<size_t>(below, 1) - 1];
        const double low = peaks[std::min(below, n - 1)];
        return high + (low - high) * frac;
    };

    ThresholdCalibration out;
    out.thresholds.resize(kLevels);
    for (int level = 0; level < kLevels; ++level) {
        const double value = std::clamp(std::round(score_at_rate(RateOfLevel(level))), -32767.0, 32767.0);
        int16_t t = static_cast<int16_t>(value);
        // Levels that round to the same score are pushed apart by one, 1200 and 1200 becoming 1200
        // and 1201; the min keeps the sum within 16 bits.
        if (level > 0)
            t = std::max<int16_t>(
                t, static_cast<int16_t>(std::min(32767, out.thresholds[static_cast<size_t>(level - 1)] + 1)));
        out.thresholds[static_cast<size_t>(level)] = t;
    }
    for (int level = 0; level < kLevels; ++level) {
        const double t = out.thresholds[static_cast<size_t>(level)];
        LevelRate rate;
        rate.level = level;
        rate.threshold = static_cast<int16_t>(t);
        // The detector fires when the score is above the threshold.
        rate.false_alarms =
            static_cast<int>(std::count_if(peaks.begin(), peaks.end(), [t](double s) { return s > t; }));
        // Computed from the final threshold, which rounding and the push upwards may have moved
        // off the level's nominal rate.
        rate.false_alarms_per_hour = t >= u ? tail_rate * std::exp(-(t - u) / beta) : rate.false_alarms / hours;
        // A score equal to the threshold counts as a miss, because firing needs a strictly greater
        // score.
        const size_t misses = static_cast<size_t>(
            std::count_if(positive_scores.begin(), positive_scores.end(), [t](double s) { return !(s > t); }));
        rate.miss_rate =
            positive_scores.empty() ? 0.0 : static_cast<double>(misses) / static_cast<double>(positive_scores.size());
        out.levels.push_back(rate);
    }
    return out;
}

std::vector<std::pair<std::string, std::vector<int>>> LevelsByCondition(const std::vector<double>& positive_scores,
                                                                        const std::vector<std::string>& conditions,
                                                                        const std::vector<int16_t>& thresholds) {
    std::vector<std::pair<std::string, std::vector<int>>> groups;
    for (size_t i = 0; i < positive_scores.size() && i < conditions.size(); ++i) {
        int level = -1;
        for (size_t l = 0; l < thresholds.size(); ++l) {
            // No early exit: the last threshold exceeded wins. With thresholds 100, 200 and 300, a
            // score of 200 reaches level 0.
            if (positive_scores[i] > thresholds[l]) level = static_cast<int>(l);
        }
        auto group =
            std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == conditions[i]; });
        if (group == groups.end()) group = groups.insert(groups.end(), {conditions[i], {}});
        group->second.push_back(level);
    }
    for (auto& group : groups) std::sort(group.second.begin(), group.second.end());
    return groups;
}

}  // namespace kxbuild
