#include "tools/eval_users/equal_error_rate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace kxeval {

namespace {

bool HasNan(const std::vector<double>& scores) {
    return std::any_of(scores.begin(), scores.end(), [](double s) { return std::isnan(s); });
}

// How many of `sorted` lie below `threshold`.
int64_t CountBelow(const std::vector<double>& sorted, double threshold) {
    return std::lower_bound(sorted.begin(), sorted.end(), threshold) - sorted.begin();
}

}  // namespace

ErrorRates RatesAtThreshold(const std::vector<double>& genuine, const std::vector<double>& impostor, double threshold) {
    ErrorRates rates;
    if (!genuine.empty())
        rates.false_reject =
            double(std::count_if(genuine.begin(), genuine.end(), [&](double s) { return s < threshold; })) /
            double(genuine.size());
    if (!impostor.empty())
        rates.false_accept =
            double(std::count_if(impostor.begin(), impostor.end(), [&](double s) { return s >= threshold; })) /
            double(impostor.size());
    return rates;
}

std::optional<EqualErrorRate> ComputeEqualErrorRate(const std::vector<double>& genuine,
                                                    const std::vector<double>& impostor) {
    if (genuine.empty() || impostor.empty() || HasNan(genuine) || HasNan(impostor)) return std::nullopt;
    std::vector<double> g = genuine;
    std::vector<double> i = impostor;
    std::sort(g.begin(), g.end());
    std::sort(i.begin(), i.end());

    std::vector<double> thresholds = g;
    thresholds.insert(thresholds.end(), i.begin(), i.end());
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());

    // At the lowest score everything is accepted (false accepts 1, false
    // rejects 0); beyond the highest nothing is (0 and 1). The difference
    // false accepts - false rejects falls from 1 to -1 along the sweep; its
    // sign is taken from the counts, so that equal rates compare equal.
    const int64_t genuine_count = int64_t(g.size());
    const int64_t impostor_count = int64_t(i.size());
    double previous_far = 1.0;
    double previous_frr = 0.0;
    for (size_t n = 0; n <= thresholds.size(); ++n) {
        const bool beyond = n == thresholds.size();
        const int64_t accepted_impostors = beyond ? 0 : impostor_count - CountBelow(i, thresholds[n]);
        const int64_t rejected_genuine = beyond ? genuine_count : CountBelow(g, thresholds[n]);
        const double far = double(accepted_impostors) / double(impostor_count);
        const double frr = double(rejected_genuine) / double(genuine_count);
        const double threshold = beyond ? std::numeric_limits<double>::infinity() : thresholds[n];
        const int64_t sign = accepted_impostors * genuine_count - rejected_genuine * impostor_count;
        if (sign > 0) {
            previous_far = far;
            previous_frr = frr;
            continue;
        }
        if (sign == 0) return EqualErrorRate{frr, threshold};
        // The crossing lies between the previous threshold (difference > 0;
        // n >= 1 since the lowest score always has difference 1) and this one.
        const double previous_difference = previous_far - previous_frr;
        const double share = previous_difference / (previous_difference - (far - frr));
        return EqualErrorRate{previous_frr + share * (frr - previous_frr), threshold};
    }
    return std::nullopt;  // not reached: the step beyond the highest score has difference -1
}

}  // namespace kxeval
