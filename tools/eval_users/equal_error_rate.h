// Equal error rate of a verifier from its scores: genuine trials (the
// enrolled speaker) and impostor trials (anyone else), a higher score
// meaning "more like the enrolled speaker". A trial is accepted when its
// score is at least the threshold. The threshold is swept over every score
// that occurs; between the last threshold at which the false-accept rate is
// still at or above the false-reject rate and the next one the two rates are
// interpolated linearly to where they cross.
//
// A trial that never reached the verifier (the keyword was not detected)
// can be given the score -infinity: it is then rejected at every finite
// threshold.
#ifndef KXVEDRA_TOOLS_EVAL_USERS_EQUAL_ERROR_RATE_H
#define KXVEDRA_TOOLS_EVAL_USERS_EQUAL_ERROR_RATE_H

#include <optional>
#include <vector>

namespace kxeval {

struct EqualErrorRate {
    double rate = 0.0;       // 0 … 1, where false accepts and false rejects meet
    double threshold = 0.0;  // the lowest swept threshold whose false-accept rate is at most its false-reject rate
};

// Rates at one threshold: accept when score >= threshold.
struct ErrorRates {
    double false_accept = 0.0;  // share of impostor trials accepted
    double false_reject = 0.0;  // share of genuine trials rejected
};

ErrorRates RatesAtThreshold(const std::vector<double>& genuine, const std::vector<double>& impostor, double threshold);

// Empty when either list is empty or holds a NaN (no rate can be said).
std::optional<EqualErrorRate> ComputeEqualErrorRate(const std::vector<double>& genuine,
                                                    const std::vector<double>& impostor);

}  // namespace kxeval

#endif  // KXVEDRA_TOOLS_EVAL_USERS_EQUAL_ERROR_RATE_H
