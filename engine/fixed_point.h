/* Fixed-point basic operators of the detection engine.
 *
 * Saturating 16/32-bit arithmetic in the manner of the ITU-T basic operators,
 * plus the square root, natural logarithm and divisions built on them, the
 * packed complex operations of the FFT and the four-lane operations of the
 * Gaussian distances. Models and thresholds are trained against these exact
 * results, so every operator is bit exact and free of undefined behaviour:
 * saturation is silent, wrapping goes through unsigned arithmetic, and right
 * shifts of negative values are arithmetic (guaranteed since C++20).
 *
 * Qn: a value scaled by 2^n. "sat16"/"sat32": clamp to the signed range. */
#ifndef KXVEDRA_ENGINE_FIXED_POINT_H
#define KXVEDRA_ENGINE_FIXED_POINT_H

#include <bit>
#include <cstdint>

namespace fx {

inline constexpr int16_t MAX_16 = 32767;
inline constexpr int16_t MIN_16 = -32768;
inline constexpr int32_t MAX_32 = 2147483647;
inline constexpr int32_t MIN_32 = -2147483647 - 1;

/* ---- Saturation and 16-bit arithmetic ---------------------------------- */

/* 32 -> 16 bits, clamped to -32768..32767. */
inline int16_t saturate(int32_t a) { return a > MAX_16 ? MAX_16 : a < MIN_16 ? MIN_16 : static_cast<int16_t>(a); }

/* 64 -> 32 bits, clamped to -2^31..2^31-1. */
inline int32_t L_saturate(int64_t a) { return a > MAX_32 ? MAX_32 : a < MIN_32 ? MIN_32 : static_cast<int32_t>(a); }

/* 16 + 16 -> 16 bits, saturating. */
inline int16_t add(int16_t a, int16_t b) { return saturate(int32_t{a} + b); }

/* 16 - 16 -> 16 bits, saturating. */
inline int16_t sub(int16_t a, int16_t b) { return saturate(int32_t{a} - b); }

/* 16 + 16 -> 16 bits, keeping the low 16 bits of the sum (wraps). */
inline int16_t wrapping_add(int16_t a, int16_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
}

/* 16 - 16 -> 16 bits, keeping the low 16 bits of the difference (wraps). */
inline int16_t wrapping_sub(int16_t a, int16_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) - static_cast<uint16_t>(b)));
}

/* |a| in 16 bits; -32768 gives 32767. */
inline int16_t abs_s(int16_t a) { return a == MIN_16 ? MAX_16 : static_cast<int16_t>(a < 0 ? -a : a); }

/* Bits 31..16 of a 32-bit value (arithmetic shift right by 16). */
inline int16_t extract_h(int32_t a) { return static_cast<int16_t>(a >> 16); }

/* The low 16 bits of a 32-bit value, as a signed value. */
inline int16_t extract_l(int32_t a) { return static_cast<int16_t>(a); }

/* ---- 32-bit arithmetic -------------------------------------------------- */

/* 32 + 32 -> 32 bits, saturating. */
inline int32_t L_add(int32_t a, int32_t b) { return L_saturate(int64_t{a} + b); }

/* 32 - 32 -> 32 bits, saturating. */
inline int32_t L_sub(int32_t a, int32_t b) { return L_saturate(int64_t{a} - b); }

/* 32 + 32 -> 32 bits, wrapping. */
inline int32_t L_wrapping_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

/* 32 - 32 -> 32 bits, wrapping. */
inline int32_t L_wrapping_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

/* -a in 32 bits; -2^31 gives 2^31-1. */
inline int32_t L_negate(int32_t a) { return a == MIN_32 ? MAX_32 : -a; }

/* Q31 -> Q15 rounding: bits 31..16 of a + 32768, the addition saturating. */
inline int16_t round(int32_t a) { return extract_h(L_add(a, 32768)); }

/* 16 x 16 -> 32 bits, exact (no doubling); always fits. */
inline int32_t L_mult0(int16_t a, int16_t b) { return int32_t{a} * b; }

/* 16 x 16 -> 32 bits, doubled (Q15 x Q15 -> Q31); (-32768)^2 saturates to 2^31-1. */
inline int32_t L_mult(int16_t a, int16_t b) {
    const int32_t p = int32_t{a} * b;
    return p == 0x40000000 ? MAX_32 : p * 2;
}

/* ---- Shifts and normalisation -------------------------------------------- */

inline int16_t shr(int16_t a, int16_t n);
inline int32_t L_shr(int32_t a, int16_t n);

/* 16-bit shift left by n, saturating; n < 0 shifts right by -n. */
inline int16_t shl(int16_t a, int16_t n) {
    if (n < 0) return n < -15 ? static_cast<int16_t>(a < 0 ? -1 : 0) : shr(a, static_cast<int16_t>(-n));
    if (a == 0) return 0;
    if (n >= 16) return a < 0 ? MIN_16 : MAX_16;
    return saturate(int32_t{a} * (int32_t{1} << n)); /* |a| * 2^15 fits in 32 bits */
}

/* 16-bit arithmetic shift right by n; counts of 15 or more give 0 or -1;
 * n < 0 shifts left by -n, saturating. */
inline int16_t shr(int16_t a, int16_t n) {
    if (n < 0) return n < -15 ? (a == 0 ? int16_t{0} : a < 0 ? MIN_16 : MAX_16) : shl(a, static_cast<int16_t>(-n));
    if (n >= 15) return static_cast<int16_t>(a < 0 ? -1 : 0);
    return static_cast<int16_t>(a >> n);
}

/* 32-bit shift left by n, saturating (a shift that would change the sign or
 * lose bits clamps to 2^31-1 or -2^31 by the sign of a); n < 0 shifts right. */
inline int32_t L_shl(int32_t a, int16_t n) {
    if (n < 0) return n < -30 ? (a < 0 ? -1 : 0) : L_shr(a, static_cast<int16_t>(-n));
    if (a == 0) return 0;
    if (n > 31) return a < 0 ? MIN_32 : MAX_32;
    return L_saturate(int64_t{a} * (int64_t{1} << n)); /* |a| * 2^31 fits in 64 bits */
}

/* 32-bit arithmetic shift right by n; counts above 30 give 0 or -1;
 * n < 0 shifts left by -n, saturating. */
inline int32_t L_shr(int32_t a, int16_t n) {
    if (n < 0) return n < -31 ? (a == 0 ? 0 : a < 0 ? MIN_32 : MAX_32) : L_shl(a, static_cast<int16_t>(-n));
    if (n > 30) return a < 0 ? -1 : 0;
    return a >> n;
}

/* 32-bit shift left by n without saturation (bits above 31 are lost, the
 * result wraps); n < 0 is an arithmetic shift right. */
inline int32_t L_shl_nosat(int32_t a, int16_t n) {
    if (n < 0) return n < -31 ? (a < 0 ? -1 : 0) : a >> -n;
    if (n > 31) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}

/* 32-bit arithmetic shift right by n without saturation; n < 0 shifts left,
 * wrapping. */
inline int32_t L_shr_nosat(int32_t a, int16_t n) {
    if (n < 0) return n < -31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(a) << -n);
    if (n > 31) return a < 0 ? -1 : 0;
    return a >> n;
}

/* 64-bit arithmetic shift: left (wrapping) for n > 0, right for n < 0. */
inline int64_t L_shift64(int64_t a, int16_t n) {
    if (n >= 0) return n > 63 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << n);
    return n < -63 ? (a < 0 ? -1 : 0) : a >> -n;
}

/* Leading zero bits of a 32-bit value (32 for 0). */
inline int16_t count_leading_zeros(uint32_t a) { return static_cast<int16_t>(std::countl_zero(a)); }

/* Left shifts that bring a nonzero a into 2^30..2^31-1 or -2^31..-2^30-1;
 * 0 gives 0 and -1 gives 31. */
inline int16_t norm_l(int32_t a) {
    if (a == 0) return 0;
    const uint32_t m = static_cast<uint32_t>(a < 0 ? ~a : a);
    return m == 0 ? int16_t{31} : static_cast<int16_t>(count_leading_zeros(m) - 1);
}

/* ---- Small helpers -------------------------------------------------------- */

inline int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }
inline int16_t max16(int16_t a, int16_t b) { return a > b ? a : b; }

/* Ring index correction: a + n if a < 0, a - n if a >= n, otherwise a.
 * One correction only, so a must lie in -n..2n-1. */
inline int32_t ring_wrap(int32_t a, int32_t n) { return a < 0 ? a + n : a >= n ? a - n : a; }

/* The low n bits of a in reverse order (0 <= n <= 32). */
constexpr uint32_t bit_reverse(uint32_t a, int16_t n) {
    uint32_t r = 0;
    for (int16_t i = 0; i < n; ++i) {
        r = (r << 1) | (a & 1u);
        a >>= 1;
    }
    return r;
}

/* ---- Multiplications -------------------------------------------------------- */

/* 32 x 16 -> 32 bits, Q31 x Q15 -> Q31 with rounding: a = hi * 2^16 + lo
 * (lo unsigned); (b * lo + 2^14) >> 15 plus 2 * b * hi, both additions
 * saturating. That equals (a * b + 2^14) >> 15 computed in 64 bits, except
 * that for b = -32768 and hi = -32768 the doubled high product saturates
 * first and the result is one less; nothing else can leave 32 bits.
 * (2^31-1) x 32767 gives 2147418111. */
inline int32_t Mpy_32_16(int32_t a, int16_t b) {
    const int64_t rounded = (int64_t{a} * b + 16384) >> 15; /* |a * b| <= 2^46 */
    const int64_t saturated_high = (b == MIN_16 && a < MIN_32 + 65536) ? 1 : 0;
    return static_cast<int32_t>(rounded - saturated_high);
}

/* 32 x 16 -> 48 bits, exact, in a 64-bit value. */
inline int64_t Mpy_32_16_exact(int32_t a, int16_t b) { return int64_t{a} * b; }

/* 32 x 32 -> 64 bits, exact. */
inline int64_t Mpy_32_32_exact(int32_t a, int32_t b) { return int64_t{a} * b; }

/* ---- Divisions ------------------------------------------------------------ */

/* Q15 fraction a / b for 0 < a < b, truncated, as by 15 restoring steps.
 * a <= 0 gives 0 and a >= b gives 32767 (the callers keep 0 <= a <= b). */
inline int16_t div_s(int16_t a, int16_t b) {
    if (a <= 0) return 0;
    if (a >= b) return MAX_16;
    return static_cast<int16_t>((int32_t{a} << 15) / b); /* a < b < 2^15: a * 2^15 < 2^30 */
}

/* Normalised quotient: a / b ~= mantissa * 2^(exponent - 15). */
struct DivNorm {
    int32_t mantissa; /* |mantissa| <= 32767, or 65535 for a zero divisor */
    int16_t exponent;
};

/* a / b as a 16-bit mantissa and an exponent. a = 0 gives (0, 0); b = 0 gives
 * (+-65535, 15) with the sign of a. Otherwise both magnitudes are normalised
 * (|a| to 2^29..2^30-1, |b| to 2^30..2^31-1) so that div_s sees hi(a) < hi(b);
 * callers scale the result with L_shl(mantissa, exponent + s). */
inline DivNorm div_norm(int32_t a, int32_t b) {
    if (a == 0) return {0, 0};
    if (b == 0) return {a < 0 ? -65535 : 65535, 15};
    const int32_t ma_abs = a < 0 ? L_negate(a) : a;
    const int32_t mb_abs = b < 0 ? L_negate(b) : b;
    const int16_t ma = norm_l(ma_abs);
    const int16_t mb = norm_l(mb_abs);
    const int16_t q = div_s(extract_h(L_shl(ma_abs, static_cast<int16_t>(ma - 1))), extract_h(L_shl(mb_abs, mb)));
    const bool negative = (a < 0) != (b < 0);
    return {negative ? -int32_t{q} : int32_t{q}, static_cast<int16_t>(mb - ma + 1)};
}

/* a / b truncated toward zero, on magnitudes taken with L_negate (so -2^31
 * counts as 2^31-1); |a| < |b| gives 0. Equal to the binary long division
 * over norm_l(|b|) + 1 - norm_l(|a|) quotient bits. b = 0 gives 0. */
inline int32_t div_int(int32_t a, int32_t b) {
    if (b == 0) return 0;
    const int32_t ua = a < 0 ? L_negate(a) : a;
    const int32_t ub = b < 0 ? L_negate(b) : b;
    const int32_t q = ua / ub; /* both in 0..2^31-1 */
    return (a < 0) != (b < 0) ? -q : q;
}

/* ---- Square root and logarithm -------------------------------------------- */

/* Square root of a (read as Q(qi)) returned in Q(qo), by a cubic on the
 * mantissa in [0.25, 1) with an even exponent; a <= 0 gives 0. (41, 36) gives
 * sqrt(a) within 0.2 %; (15, 15) gives 256 * sqrt(a).
 *
 * Steps: t = qi - 1 - norm_l(a) with its lowest bit cleared; m = L_shl(a,
 * qi - 2 - t) (Q31, 2^29..2^31-1); r = round(m); g = Mpy_32_16(m, 293) -
 * 55290762, then twice g = L_shl(Mpy_32_16(g, r), 2) + c with c = 354655825
 * and 232705337 (all additions L_add); u = qo - 2 - t/2; the result is
 * L_shr(L_add(g, L_shl(1, u - 1)), u). Whatever qi and qo, the shift giving
 * m is by norm_l(a) - 1 or norm_l(a), so m is normalised and never
 * saturates; only round(m) can (m >= 2^31 - 32768 gives 32767); and the
 * polynomial stays within -5.1e7..1.6e9, so its products (r > 0) and sums,
 * and the final rounding shift for shifts of 1..30, are written plainly. */
inline int32_t sqrt_q(int32_t a, int16_t qi, int16_t qo) {
    if (a <= 0) return 0;
    const int32_t d = std::countl_zero(static_cast<uint32_t>(a)) - 1; /* norm_l(a) for a > 0 */
    int32_t t = qi - 1 - d;
    t = (t >> 1) * 2;                 /* even exponent: the root halves it exactly */
    const int32_t shift = qi - 2 - t; /* d - 1 or d */
    const int32_t m = shift >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(a) << shift) : a >> 1;
    const int64_t r = m >= MAX_32 - 32767 ? 32767 : (int64_t{m} + 32768) >> 16; /* round(m), 8192..32767 */
    int64_t g = ((int64_t{m} * 293 + 16384) >> 15) - 55290762 /* 0xFCB45476 */;
    g = 4 * ((g * r + 16384) >> 15) + 354655825;
    g = 4 * ((g * r + 16384) >> 15) + 232705337;
    const int32_t u = qo - 2 - t / 2;
    if (u >= 1 && u <= 30) /* g + 2^(u-1) < 2^31: plain rounding shift */
        return static_cast<int32_t>((g + (int64_t{1} << (u - 1))) >> u);
    return L_shr(L_add(static_cast<int32_t>(g), L_shl(1, static_cast<int16_t>(u - 1))), static_cast<int16_t>(u));
}

/* Natural logarithm of a (read as Q(qi)) returned in Q(qo): a cubic on the
 * mantissa in [0.25, 0.5) plus exponent * ln 2, with k = ln 2 in Q14 (11356);
 * a <= 0 gives -2^31. (24, 20, 11356) gives 2048 * ln(a / 128) within -5..+2. */
inline int32_t log_q(int32_t a, int16_t qi, int16_t qo, int16_t k) {
    if (a <= 0) return MIN_32;
    const int16_t d = norm_l(a);
    const int32_t e = qi - 1 - d;
    const int32_t m = L_shl(a, static_cast<int16_t>(d - 1)); /* Q31 mantissa in [0.25, 0.5) */
    const int16_t r = round(m);
    int32_t h = L_add(Mpy_32_16(m, 6030), -627477998 /* 0xDA997212 */);
    h = L_add(L_shl(Mpy_32_16(h, r), 2), 1728033536);
    h = L_add(L_shl(Mpy_32_16(h, r), 2), -1199351058 /* 0xB8835AEE */);
    const int16_t n = norm_l(e);
    int32_t x = L_shl(e, n);
    h = Mpy_32_16(h, k);
    x = Mpy_32_16(x, k);
    const int16_t q = static_cast<int16_t>(qo - 3);
    h = L_shr(L_add(h, L_shl(1, static_cast<int16_t>(q - 1))), q);
    x = L_shl(x, static_cast<int16_t>(32 - n - qo));
    return L_add(h, x);
}

/* ---- Packed complex values (FFT) -------------------------------------------- */

/* A complex value: 32-bit real and imaginary parts. */
struct Complex32 {
    int32_t re;
    int32_t im;
};

/* A twiddle factor: two Q15 values, w1 the low and w2 the high half of a
 * 32-bit word; the product below is (re * w1 - im * w2, im * w1 + re * w2). */
struct Twiddle {
    int16_t w1;
    int16_t w2;
};

/* Component-wise 32-bit wrapping sum. */
inline Complex32 cplx_add(Complex32 x, Complex32 y) { return {L_wrapping_add(x.re, y.re), L_wrapping_add(x.im, y.im)}; }

/* Component-wise 32-bit wrapping difference. */
inline Complex32 cplx_sub(Complex32 x, Complex32 y) { return {L_wrapping_sub(x.re, y.re), L_wrapping_sub(x.im, y.im)}; }

/* Conjugate: (re, L_negate(im)). */
inline Complex32 cplx_conj(Complex32 x) { return {x.re, L_negate(x.im)}; }

/* x times a twiddle: four Q31 x Q15 rounding products (each saturated to
 * 32 bits) with wrapping outer sums. The one product that saturates,
 * (-2^31) x (-32768), is instead taken as exactly 2^31 in the imaginary part
 * and the sum is saturated. */
inline Complex32 cplx_mul_twiddle(Complex32 x, Twiddle w) {
    const int32_t re = L_wrapping_add(Mpy_32_16(x.re, w.w1), Mpy_32_16(L_negate(x.im), w.w2));
    int32_t im;
    if (x.re == MIN_32 && w.w2 == MIN_16)
        im = L_saturate(int64_t{Mpy_32_16(x.im, w.w1)} + (int64_t{1} << 31));
    else
        im = L_wrapping_add(Mpy_32_16(x.im, w.w1), Mpy_32_16(x.re, w.w2));
    return {re, im};
}

/* (x + y) / 2 of one component: the 33-bit sum halved with round half to
 * even (add bit 1, then shift right by one); the low 32 bits are kept. */
inline int32_t half_sum32(int32_t x, int32_t y) {
    const int64_t s = int64_t{x} + y;
    return static_cast<int32_t>((s + ((s >> 1) & 1)) >> 1);
}

/* (x - y) / 2 of one component, halved like half_sum32, then saturated. */
inline int32_t half_diff32(int32_t x, int32_t y) {
    const int64_t s = int64_t{x} - y;
    return L_saturate((s + ((s >> 1) & 1)) >> 1);
}

/* Component-wise half sum (round half to even). */
inline Complex32 cplx_half_sum(Complex32 x, Complex32 y) { return {half_sum32(x.re, y.re), half_sum32(x.im, y.im)}; }

/* Component-wise half difference (round half to even, saturated). */
inline Complex32 cplx_half_diff(Complex32 x, Complex32 y) { return {half_diff32(x.re, y.re), half_diff32(x.im, y.im)}; }

/* ---- Packed four-lane operations (Gaussian distances) ----------------------- */

/* Four 16-bit lanes (one 64-bit word). */
struct Lanes16x4 {
    int16_t v[4];
};

/* Four 32-bit lanes: lanes 0, 1 and lanes 2, 3 of a squared Lanes16x4. */
struct Lanes32x4 {
    int32_t v[4];
};

/* Two 64-bit accumulators: even lanes (0, 2) and odd lanes (1, 3). */
struct LaneAccumulator {
    int64_t even;
    int64_t odd;
};

/* Each lane arithmetically shifted right by n (0..15), no saturation. */
inline Lanes16x4 lanes_shr(Lanes16x4 a, int16_t n) {
    const int s = n < 0 ? 0 : n > 15 ? 15 : n;
    return {{static_cast<int16_t>(a.v[0] >> s), static_cast<int16_t>(a.v[1] >> s), static_cast<int16_t>(a.v[2] >> s),
             static_cast<int16_t>(a.v[3] >> s)}};
}

/* Each lane sat16(a - b). */
inline Lanes16x4 lanes_sub(Lanes16x4 a, Lanes16x4 b) {
    return {{sub(a.v[0], b.v[0]), sub(a.v[1], b.v[1]), sub(a.v[2], b.v[2]), sub(a.v[3], b.v[3])}};
}

/* Each lane squared exactly into 32 bits ((-32768)^2 = 2^30 fits). */
inline Lanes32x4 lanes_square(Lanes16x4 a) {
    return {{L_mult0(a.v[0], a.v[0]), L_mult0(a.v[1], a.v[1]), L_mult0(a.v[2], a.v[2]), L_mult0(a.v[3], a.v[3])}};
}

/* acc.even += y0 * w0 + y2 * w2 and acc.odd += y1 * w1 + y3 * w3, exact 48-bit
 * products summed in 64 bits; even + odd is the exact sum over four lanes. */
inline LaneAccumulator lanes_dot_accumulate(LaneAccumulator acc, Lanes32x4 y, Lanes16x4 w) {
    acc.even += Mpy_32_16_exact(y.v[0], w.v[0]) + Mpy_32_16_exact(y.v[2], w.v[2]);
    acc.odd += Mpy_32_16_exact(y.v[1], w.v[1]) + Mpy_32_16_exact(y.v[3], w.v[3]);
    return acc;
}

}  // namespace fx

#endif
