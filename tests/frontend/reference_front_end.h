// A double-precision front end: the same pipeline as the fixed-point one
// (DC removal, pre-emphasis, Hamming window, 512-point DFT, power, magnitude,
// mel filterbank, log, DCT, lifter, energy term), written directly from its
// definition, with the filterbank and DCT computed from their formulas.
//
// Next to each value it carries the interval that the fixed-point result must
// lie in, propagated stage by stage from these error budgets of the fixed
// pipeline (all in the fixed pipeline's own units):
//  - input shaping: DC mean truncated (< 1), pre-emphasis and window products
//    floored (< 1 each); the per-sample error has a known centre and radius,
//    so per bin it is at most |DFT(centre)| + sum of the radii (about 370);
//  - the 512-point FFT: kFftErrorQ15 units of 2^-15 of the largest bin, plus
//    kFftRoundingAbs for its rounded products (both checked in fft_test.cpp);
//  - power: the real and imaginary parts are floored after >> 8 (< 1 each);
//  - magnitude: sqrt within 0.26 % and rounded to an integer (0.5);
//  - filterbank: the Q15 weights and the >> 3 are floored (< M/8 + 1 per bin);
//  - log: 2048 ln(F/128) within -5..+2 (the log routine) plus its rounding;
//  - DCT: table entries truncated (< 1 in Q15), each term floored (< 1 in Q8);
//  - lifter: table within 1 of 2048 (1 + 11 sin), the product floored;
//  - energy: each channel floored by >> 5, the product by >> 13.
// Saturations of the fixed pipeline (power at 2^31 - 1, magnitude at 32767,
// channel sums at 2^31 - 1) are part of its definition and are applied here
// too.
#ifndef KXVEDRA_TESTS_FRONTEND_REFERENCE_FRONT_END_H
#define KXVEDRA_TESTS_FRONTEND_REFERENCE_FRONT_END_H

#include <array>
#include <cstdint>
#include <vector>

namespace frontend_test {

inline constexpr double kFftErrorQ15 = 6.0;       // units of 2^-15 of max |X|
inline constexpr double kFftRoundingAbs = 256.0;  // absolute, transform units

struct Interval {
    double lo = 0.0;
    double hi = 0.0;
    bool Contains(double v) const { return v >= lo && v <= hi; }
    double Width() const { return hi - lo; }
};

struct ReferenceFrame {
    std::array<double, 256> spectrum_re{};  // exact X[k] of the shaped frame
    std::array<double, 256> spectrum_im{};
    std::array<double, 256> spectrum_error{};      // bound on |fixed X[k] - X[k]| per component
    std::array<double, 22> filterbank{};           // exact channel sums F
    std::array<Interval, 22> filterbank_bounds{};  // where the fixed F must lie
    std::array<double, 13> statics{};              // c_1..c_12, energy (Q8)
    std::array<Interval, 13> statics_bounds{};
};

// The reference for one 480-sample frame.
ReferenceFrame ReferenceStatics(const int16_t* frame);

// The filterbank stage alone on a given power spectrum: the sums F and the
// bounds that the magnitude and filterbank budgets put on the fixed F.
ReferenceFrame ReferenceFilterbankFromPower(const int32_t* power);

// The back half alone (log, DCT, lifter, energy) on given channel sums, with
// the bounds of that half only: what the fixed statics must be for these F.
ReferenceFrame ReferenceStaticsFromFilterbank(const std::array<int32_t, 22>& filterbank);

// The double DFT X[k] = sum x[n] e^(-j 2 pi k n / n_points), k < bins.
void ReferenceDft(const std::vector<double>& re, const std::vector<double>& im, int bins, std::vector<double>* out_re,
                  std::vector<double>* out_im);

// mel(f) = 2595 log10(1 + f / 700) and the 24 evenly spaced corners.
double Mel(double hz);
std::array<double, 24> MelCorners();

}  // namespace frontend_test

#endif
