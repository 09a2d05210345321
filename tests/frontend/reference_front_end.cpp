/*
 * Computes in double precision what the fixed-point front end should produce, and beside the
 * filterbank sums and statics an interval that the fixed-point result may fall in.
 * ReferenceStatics runs the whole chain from 480 samples through shaping, spectrum, magnitudes and
 * mel channels to the cepstrum, each stage widening the interval it receives by its own rounding.
 * ReferenceFilterbankFromPower and ReferenceStaticsFromFilterbank cover parts of that chain from
 * given inputs, so that errors of earlier stages stay out. The mel, cosine and lifter tables are
 * shared through T(), and BackHalf serves both routes to the statics. ReferenceDft stands apart as
 * a plain DFT of any length.
 */
#include "tests/frontend/reference_front_end.h"

#include <algorithm>
#include <cmath>

#include "engine/frontend/feature_config.h"

namespace frontend_test {
namespace {

constexpr int kN = 480;
constexpr int kBins = 256;
constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxPower = 2147483647.0;
// This limit is reached before kMaxPower matters: the root of 2^31 - 1 is about 46341, so
// magnitudes saturate from a power of 32767^2 upwards.
constexpr double kMaxMagnitude = 32767.0;
constexpr double kMaxSum = 2147483647.0;

struct Tables {
    std::array<double, kBins> cos512{};
    std::array<double, kBins> sin512{};
    std::vector<double> twiddle_re, twiddle_im;  // e^(-j 2 pi m / 512), m < 512
    std::array<int, kBins> channel{};            // lower channel of bin k (-1..21)
    std::array<double, kBins> weight{};          // share of that lower channel
    std::array<std::array<double, 22>, 12> dct{};
    std::array<double, 12> lifter{};
    Tables() {
        twiddle_re.resize(512);
        twiddle_im.resize(512);
        for (int m = 0; m < 512; ++m) {
            twiddle_re[m] = std::cos(2.0 * kPi * m / 512.0);
            twiddle_im[m] = -std::sin(2.0 * kPi * m / 512.0);
        }
        const std::array<double, 24> e = MelCorners();
        for (int k = 1; k < kBins; ++k) {
            // Bins are 16000 / 512 = 31.25 Hz apart.
            const double m = Mel(31.25 * k);
            // The search for the enclosing corners ends without a range check: bins 1 to 255 lie
            // between 31.25 and 7968.75 Hz, inside the corners at 0 and 8000 Hz, so j stays within
            // 0..22.
            int j = 0;
            while (!(e[j] <= m && m < e[j + 1])) ++j;
            channel[k] = j - 1;
            // The share falls from 1 at the lower channel's centre to 0 at the next. Bin 1 is at
            // 49.2 mel and the first corner above it at 123.5, so the weight is 0.60; there is no
            // channel -1, and channel 0 takes the other 0.40.
            weight[k] = (e[j + 1] - m) / (e[j + 1] - e[j]);
        }
        for (int n = 1; n <= 12; ++n) {
            for (int m = 0; m < 22; ++m) dct[n - 1][m] = std::sqrt(2.0 / 22.0) * std::cos(kPi * n * (m + 0.5) / 22.0);
            // The lifter rises to its peak of 12 at n = 11.
            lifter[n - 1] = 1.0 + 11.0 * std::sin(kPi * n / 22.0);
        }
    }
};

const Tables& T() {
    // Built on the first call and constant afterwards, so callers share one copy.
    static const Tables tables;
    return tables;
}

double Clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// The curve is continuous at the floor, since ln(128 / 128) is 0. A sum of 256 gives 2048 * ln 2,
// about 1420.
double LogQ11(double f) { return f < 128.0 ? 0.0 : 2048.0 * std::log(f / 128.0); }

// Log, DCT, lifter and energy over channel values L (Q11) with their bounds.
void BackHalf(const std::array<double, 22>& log_exact, const std::array<Interval, 22>& log_bounds,
              ReferenceFrame* out) {
    for (int n = 0; n < 12; ++n) {
        double c = 0.0;
        Interval bound{0.0, 0.0};
        for (int m = 0; m < 22; ++m) {
            const double d = 32768.0 * T().dct[n][m];  // the table holds this, truncated
            // A Q11 log times a Q15 cosine, divided by 2^18, leaves the cepstrum in Q8.
            c += log_exact[m] * d / 262144.0;
            // A negative cosine swaps the ends of the interval, hence the min and max below.
            const double a = log_bounds[m].lo * d / 262144.0;
            const double b = log_bounds[m].hi * d / 262144.0;
            // Truncation puts a table entry off by less than 1, which moves the term by less than
            // the log's size over 2^18.
            const double table_error = std::max(std::fabs(log_bounds[m].lo), std::fabs(log_bounds[m].hi)) / 262144.0;
            bound.lo += std::min(a, b) - table_error - 1.0;  // the term's floor
            bound.hi += std::max(a, b) + table_error;
        }
        const double lift = T().lifter[n];
        // Allows the lifter, held in Q11, to be off by one unit.
        const double lift_error = 1.0 / 2048.0;
        out->statics[n] = c * lift;
        out->statics_bounds[n].lo = bound.lo * lift - std::fabs(bound.lo) * lift_error - 1.0;
        out->statics_bounds[n].hi = bound.hi * lift + std::fabs(bound.hi) * lift_error;
    }
    double s = 0.0;
    Interval s_bound{0.0, 0.0};
    for (int m = 0; m < 22; ++m) {
        s += log_exact[m] / 32.0;
        // Each channel's shift by 5 rounds down by less than 1, so only the lower end moves.
        s_bound.lo += log_bounds[m].lo / 32.0 - 1.0;
        s_bound.hi += log_bounds[m].hi / 32.0;
    }
    // 9880 / 8192 is 4 sqrt(2/22) rounded; its rounding is part of the definition.
    const double scale = 9880.0 / 8192.0;
    // Dividing by 32 left Q6, and the factor 4 brings the energy to Q8 like the cepstra.
    out->statics[12] = s * 4.0 * std::sqrt(2.0 / 22.0);
    out->statics_bounds[12] = {s_bound.lo * scale - 1.0, s_bound.hi * scale};
}

// Raising both ends to 128 first makes sums under the floor, even negative lower bounds, count as
// log 0. An interval of 100 to 256 becomes -5.5 to about 1422.
Interval LogBounds(Interval f) {
    // log_q is within -5..+2 of 2048 ln(F/128), and sums below 128 give 0.
    return {LogQ11(std::max(f.lo, 128.0)) - 5.5, LogQ11(std::max(f.hi, 128.0)) + 2.5};
}

}  // namespace

double Mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }

// Corners are evenly spaced in mel, about 123.5 apart. Channel c spans corners c to c + 2 with its
// peak at c + 1, so 24 corners make 22 channels.
std::array<double, 24> MelCorners() {
    std::array<double, 24> e{};
    const double top = Mel(8000.0);
    for (int j = 0; j < 24; ++j) e[j] = top * j / 23.0;
    return e;
}

// Direct summation, with the length taken from re; im must be as long. The outputs are cleared
// before the inputs are read, so they must be different vectors.
void ReferenceDft(const std::vector<double>& re, const std::vector<double>& im, int bins, std::vector<double>* out_re,
                  std::vector<double>* out_im) {
    const size_t n_points = re.size();
    out_re->assign(static_cast<size_t>(bins), 0.0);
    out_im->assign(static_cast<size_t>(bins), 0.0);
    for (int k = 0; k < bins; ++k) {
        long double sr = 0.0L;
        long double si = 0.0L;
        for (size_t n = 0; n < n_points; ++n) {
            // Reducing the product first keeps the angle within one turn and the cosine accurate:
            // for k = 300, n = 500 and 512 points, 150000 becomes 496.
            const size_t m = (static_cast<size_t>(k) * n) % n_points;
            const double c = std::cos(2.0 * kPi * static_cast<double>(m) / static_cast<double>(n_points));
            const double s = -std::sin(2.0 * kPi * static_cast<double>(m) / static_cast<double>(n_points));
            sr += re[n] * c - im[n] * s;
            si += re[n] * s + im[n] * c;
        }
        (*out_re)[static_cast<size_t>(k)] = static_cast<double>(sr);
        (*out_im)[static_cast<size_t>(k)] = static_cast<double>(si);
    }
}

ReferenceFrame ReferenceStatics(const int16_t* frame) {
    // Input shaping.
    double x[kN];
    double mean = 0.0;
    for (int i = 0; i < kN; ++i) {
        x[i] = 8.0 * frame[i];
        mean += x[i];
    }
    mean /= kN;
    for (int i = 0; i < kN; ++i) x[i] -= mean;
    double y[kN];
    // 8192 - 7946 = 246, so the first sample is treated as if the one before it had the same
    // value.
    y[0] = x[0] * 246.0 / 8192.0;
    for (int i = 1; i < kN; ++i) y[i] = x[i] - x[i - 1] * 7946.0 / 8192.0;
    for (int i = 0; i < kN; ++i) y[i] *= kFeatureHammingWindowQ13[i] / 8192.0;

    // The fixed shaping differs from y[n] by e[n] = w[n] f1 - f2 + 0.03 w[n] d,
    // with f1, f2 in [0, 1) the floors of the pre-emphasis and window products
    // and d in (-1, 1) the truncation of the mean: centre (w - 1) / 2, radius
    // (w + 1) / 2 + 0.03 w. Its transform is bounded per bin by |DFT(centre)|
    // plus the sum of the radii.
    double shaping_radius = 0.0;
    double centre[kN];
    for (int n = 0; n < kN; ++n) {
        const double w = kFeatureHammingWindowQ13[n] / 8192.0;
        // At w = 1 the centre is 0 and the radius 1.03; at w = 0 they are -0.5 and 0.5.
        centre[n] = (w - 1.0) / 2.0;
        shaping_radius += (w + 1.0) / 2.0 + 0.03 * w;
    }

    // Spectrum of the zero-padded frame.
    std::array<double, kBins> magnitude{};
    std::array<double, kBins> x_abs{};
    std::array<double, kBins> shaping_error{};
    std::array<double, kBins> spectrum_re{};
    std::array<double, kBins> spectrum_im{};
    double peak = 0.0;
    for (int k = 0; k < kBins; ++k) {
        double re = 0.0;
        double im = 0.0;
        double c_re = 0.0;
        double c_im = 0.0;
        for (int n = 0; n < kN; ++n) {
            // The mask is the remainder modulo 512. The sum can stop at 480 because the padding
            // adds nothing.
            const int m = (k * n) & 511;
            re += y[n] * T().twiddle_re[static_cast<size_t>(m)];
            im += y[n] * T().twiddle_im[static_cast<size_t>(m)];
            c_re += centre[n] * T().twiddle_re[static_cast<size_t>(m)];
            c_im += centre[n] * T().twiddle_im[static_cast<size_t>(m)];
        }
        x_abs[k] = std::hypot(re, im);
        spectrum_re[k] = re;
        spectrum_im[k] = im;
        shaping_error[k] = std::hypot(c_re, c_im) + shaping_radius;
        peak = std::max(peak, x_abs[k]);
        // Dividing by 65536 matches shifting both parts right by 8 before squaring.
        const double power = std::min(x_abs[k] * x_abs[k] / 65536.0, kMaxPower);
        magnitude[k] = std::min(std::sqrt(power), kMaxMagnitude);
    }
    // The transform's error scales with the frame's largest bin, not with each bin's own size, so
    // it can be formed only after the loop has found the peak.
    const double fft_error = kFftRoundingAbs + kFftErrorQ15 * peak / 32768.0;

    ReferenceFrame out;
    out.spectrum_re = spectrum_re;
    out.spectrum_im = spectrum_im;
    for (int k = 0; k < kBins; ++k) out.spectrum_error[k] = shaping_error[k] + fft_error;
    std::array<double, 22> lo{};
    std::array<double, 22> hi{};
    for (int k = 1; k < kBins; ++k) {
        // |X| / 256 with the transform's error and the floors of >> 8.
        const double transform_error = shaping_error[k] + fft_error;
        // Each part loses less than 1 in its shift, so the modulus changes by less than sqrt(2).
        const double scaled_lo = std::max(0.0, (x_abs[k] - transform_error) / 256.0 - std::sqrt(2.0));
        const double scaled_hi = (x_abs[k] + transform_error) / 256.0 + std::sqrt(2.0);
        // The relative 0.0026 and the half unit allow for the error of the magnitude step itself.
        const double m_lo = Clamp(scaled_lo * (1.0 - 0.0026) - 0.5, 0.0, kMaxMagnitude);
        const double m_hi = Clamp(scaled_hi * (1.0 + 0.0026) + 0.5, 0.0, kMaxMagnitude);
        // A weight off by 1/32768 changes 4096 * w * m by m / 8; the added 1 covers a floor.
        const double floor_error = m_hi / 8.0 + 1.0;
        const int c = T().channel[static_cast<size_t>(k)];
        const double w = T().weight[static_cast<size_t>(k)];
        // A bin below the first centre has c = -1 and feeds only channel 0; one above the last
        // centre has c = 21 and feeds only channel 21.
        if (c >= 0) {
            out.filterbank[c] += 4096.0 * w * magnitude[k];
            lo[c] += 4096.0 * w * m_lo - floor_error;
            hi[c] += 4096.0 * w * m_hi + floor_error;
        }
        if (c <= 20) {
            out.filterbank[c + 1] += 4096.0 * (1.0 - w) * magnitude[k];
            lo[c + 1] += 4096.0 * (1.0 - w) * m_lo - floor_error;
            hi[c + 1] += 4096.0 * (1.0 - w) * m_hi + floor_error;
        }
    }
    std::array<double, 22> log_exact{};
    std::array<Interval, 22> log_bounds{};
    for (int m = 0; m < 22; ++m) {
        out.filterbank[m] = std::min(out.filterbank[m], kMaxSum);
        out.filterbank_bounds[m] = {std::min(lo[m], kMaxSum), std::min(hi[m], kMaxSum)};
        log_exact[m] = LogQ11(out.filterbank[m]);
        log_bounds[m] = LogBounds(out.filterbank_bounds[m]);
    }
    BackHalf(log_exact, log_bounds, &out);
    return out;
}

// Reads powers 1 to 255, which must not be negative because of the square root. Only the
// filterbank sums and their bounds are filled in.
ReferenceFrame ReferenceFilterbankFromPower(const int32_t* power) {
    ReferenceFrame out;
    std::array<double, 22> lo{};
    std::array<double, 22> hi{};
    for (int k = 1; k < kBins; ++k) {
        const double magnitude = std::min(std::sqrt(static_cast<double>(power[k])), kMaxMagnitude);
        // The powers are taken as exact, so only the magnitude step's own error widens the
        // interval, with no transform or shaping term.
        const double m_lo = Clamp(magnitude * (1.0 - 0.0026) - 0.5, 0.0, kMaxMagnitude);
        const double m_hi = Clamp(magnitude * (1.0 + 0.0026) + 0.5, 0.0, kMaxMagnitude);
        const double floor_error = m_hi / 8.0 + 1.0;
        const int c = T().channel[static_cast<size_t>(k)];
        const double w = T().weight[static_cast<size_t>(k)];
        if (c >= 0) {
            out.filterbank[c] += 4096.0 * w * magnitude;
            lo[c] += 4096.0 * w * m_lo - floor_error;
            hi[c] += 4096.0 * w * m_hi + floor_error;
        }
        if (c <= 20) {
            out.filterbank[c + 1] += 4096.0 * (1.0 - w) * magnitude;
            lo[c + 1] += 4096.0 * (1.0 - w) * m_lo - floor_error;
            hi[c + 1] += 4096.0 * (1.0 - w) * m_hi + floor_error;
        }
    }
    for (int m = 0; m < 22; ++m) {
        out.filterbank[m] = std::min(out.filterbank[m], kMaxSum);
        out.filterbank_bounds[m] = {std::min(lo[m], kMaxSum), std::min(hi[m], kMaxSum)};
    }
    return out;
}

ReferenceFrame ReferenceStaticsFromFilterbank(const std::array<int32_t, 22>& filterbank) {
    ReferenceFrame out;
    std::array<double, 22> log_exact{};
    std::array<Interval, 22> log_bounds{};
    for (int m = 0; m < 22; ++m) {
        out.filterbank[m] = filterbank[m];
        // The sums are given exactly, so their interval has no width.
        out.filterbank_bounds[m] = {static_cast<double>(filterbank[m]), static_cast<double>(filterbank[m])};
        log_exact[m] = LogQ11(filterbank[m]);
        log_bounds[m] = LogBounds(out.filterbank_bounds[m]);
        // Below the floor the log is exactly 0, so the margins added by LogBounds are dropped.
        if (filterbank[m] < 128) log_bounds[m] = {0.0, 0.0};
    }
    BackHalf(log_exact, log_bounds, &out);
    return out;
}

}  // namespace frontend_test
