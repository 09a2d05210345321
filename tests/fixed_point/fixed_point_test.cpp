// The fixed-point operators: the edge values they must produce bit for bit,
// and agreement with plain wide-integer definitions over random operands.
#include "engine/fixed_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace fx;

// Checks the operators in two ways: tables of chosen operands with exact results, and sweeps or
// random operands compared with slow reference functions or floating-point values. The tables
// widen each result to 64 bits, so 16-, 32- and 64-bit operators share one row type. The reference
// functions are themselves built on basic operators such as L_shl, L_add, norm_l and round, whose
// edge values the tables pin down. When both kinds of test fail, start with the tables, since a
// wrong basic operator also moves the references.
struct Case {
    const char* name;
    int64_t got;
    int64_t want;
};

void ExpectAll(const std::vector<Case>& cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FixedPointEdges, SaturatingArithmetic) {
    // L_mult doubles the product and L_mult0 does not: 3 x -4 gives -24, and -32768 squared gives
    // 2^30 in L_mult0 but 2^31 in L_mult, which saturates. round adds 0x8000 and keeps the high
    // half, so 0x00017FFF becomes 0x0001FFFF and yields 1, while 0x00018000 becomes 0x00020000 and
    // yields 2.
    ExpectAll({
        {"saturate(40000)", saturate(40000), 32767},
        {"saturate(-40000)", saturate(-40000), -32768},
        {"L_saturate(2^40)", L_saturate(int64_t{1} << 40), MAX_32},
        {"L_saturate(-2^40)", L_saturate(-(int64_t{1} << 40)), MIN_32},
        {"add(32767, 1)", add(32767, 1), 32767},
        {"sub(-32768, 1)", sub(-32768, 1), -32768},
        {"wrapping_add(32767, 1)", wrapping_add(32767, 1), -32768},
        {"wrapping_sub(-32768, 1)", wrapping_sub(-32768, 1), 32767},
        {"abs_s(-32768)", abs_s(-32768), 32767},
        {"abs_s(-5)", abs_s(-5), 5},
        {"extract_h(-65536)", extract_h(-65536), -1},
        {"extract_h(0x7FFF0000)", extract_h(0x7FFF0000), 32767},
        {"extract_l(0x12348765)", extract_l(0x12348765), static_cast<int16_t>(0x8765)},
        {"round(0x7FFF8000) saturates", round(0x7FFF8000), 32767},
        {"round(0x00018000)", round(0x00018000), 2},
        {"round(0x00017FFF)", round(0x00017FFF), 1},
        {"L_add(MAX_32, 1)", L_add(MAX_32, 1), MAX_32},
        {"L_sub(MIN_32, 1)", L_sub(MIN_32, 1), MIN_32},
        {"L_wrapping_add(MAX_32, 1)", L_wrapping_add(MAX_32, 1), MIN_32},
        {"L_wrapping_sub(MIN_32, 1)", L_wrapping_sub(MIN_32, 1), MAX_32},
        {"L_negate(MIN_32)", L_negate(MIN_32), MAX_32},
        {"L_negate(7)", L_negate(7), -7},
        {"L_mult0(-32768, -32768)", L_mult0(-32768, -32768), 1073741824},
        {"L_mult(-32768, -32768)", L_mult(-32768, -32768), MAX_32},
        {"L_mult(-32768, 32767)", L_mult(-32768, 32767), -2147418112},
        {"L_mult(3, -4)", L_mult(3, -4), -24},
    });
}

TEST(FixedPointEdges, Shifts) {
    // A negative count shifts the other way, and right shifts round towards minus infinity, so -5
    // shifted far right ends at -1, not 0. The count -32768 has no 16-bit negation, yet must still
    // act as a very long shift in the opposite direction. The nosat forms drop the high bits:
    // 0x40000001 shifted left by 2 leaves just 4.
    ExpectAll({
        {"L_shl(1073741824, 1)", L_shl(1073741824, 1), 2147483647},
        {"L_shl(-1073741824, 1)", L_shl(-1073741824, 1), -2147483648LL},
        {"L_shl(-1073741825, 1)", L_shl(-1073741825, 1), -2147483648LL},
        {"L_shl(1, 31)", L_shl(1, 31), MAX_32},
        {"L_shl(-1, 31)", L_shl(-1, 31), MIN_32},
        {"L_shl(1, 30)", L_shl(1, 30), 1073741824},
        {"L_shl(0, 100)", L_shl(0, 100), 0},
        {"L_shl(-3, 40)", L_shl(-3, 40), MIN_32},
        {"L_shr(-5, 40)", L_shr(-5, 40), -1},
        {"L_shr(5, 40)", L_shr(5, 40), 0},
        {"L_shl(5, -40)", L_shl(5, -40), 0},
        {"L_shr(-1, 31)", L_shr(-1, 31), -1},
        {"L_shr(MIN_32, 30)", L_shr(MIN_32, 30), -2},
        {"L_shr(3, -2)", L_shr(3, -2), 12},
        {"L_shr(3, -32768)", L_shr(3, -32768), MAX_32},
        {"L_shl(-3, -32768)", L_shl(-3, -32768), -1},
        {"shl(16384, 1)", shl(16384, 1), 32767},
        {"shl(-16384, 1)", shl(-16384, 1), -32768},
        {"shl(-16385, 1)", shl(-16385, 1), -32768},
        {"shl(1, 15)", shl(1, 15), 32767},
        {"shl(-1, 15)", shl(-1, 15), -32768},
        {"shl(3, 40)", shl(3, 40), 32767},
        {"shr(-1, 20)", shr(-1, 20), -1},
        {"shr(32767, 15)", shr(32767, 15), 0},
        {"shr(-32768, 14)", shr(-32768, 14), -2},
        {"shr(5, -1)", shr(5, -1), 10},
        {"shl(5, -1)", shl(5, -1), 2},
        {"shl(-5, -32768)", shl(-5, -32768), -1},
        {"L_shl_nosat(0x40000001, 2) wraps", L_shl_nosat(0x40000001, 2), 4},
        {"L_shl_nosat(-1, -40)", L_shl_nosat(-1, -40), -1},
        {"L_shr_nosat(-8, 2)", L_shr_nosat(-8, 2), -2},
        {"L_shr_nosat(1, -31)", L_shr_nosat(1, -31), MIN_32},
        {"L_shift64(-1, 63)", L_shift64(-1, 63), std::numeric_limits<int64_t>::min()},
        {"L_shift64(-9, -1)", L_shift64(-9, -1), -5},
        {"L_shift64(5, -64)", L_shift64(5, -64), 0},
        {"L_shift64(3, 4)", L_shift64(3, 4), 48},
    });
}

TEST(FixedPointEdges, NormalisationAndHelpers) {
    // norm_l is the largest left shift that keeps the value in 32 bits, with 0 for a zero input.
    // The negative side reaches one value further: -2^30 can be doubled to MIN_32, while +2^30
    // cannot be doubled. ring_wrap adds or subtracts the length once at most, so callers must stay
    // within one length of the ring: -31 + 30 is still -1.
    ExpectAll({
        {"norm_l(1)", norm_l(1), 30},
        {"norm_l(-1)", norm_l(-1), 31},
        {"norm_l(0)", norm_l(0), 0},
        {"norm_l(MAX_32)", norm_l(MAX_32), 0},
        {"norm_l(MIN_32)", norm_l(MIN_32), 0},
        {"norm_l(0x40000000)", norm_l(0x40000000), 0},
        {"norm_l(0x3FFFFFFF)", norm_l(0x3FFFFFFF), 1},
        {"norm_l(-1073741824)", norm_l(-1073741824), 1},
        {"norm_l(-1073741825)", norm_l(-1073741825), 0},
        {"count_leading_zeros(0)", count_leading_zeros(0), 32},
        {"count_leading_zeros(1)", count_leading_zeros(1), 31},
        {"count_leading_zeros(0x80000000)", count_leading_zeros(0x80000000u), 0},
        {"min32", min32(-3, 2), -3},
        {"max32", max32(-3, 2), 2},
        {"max16", max16(-3, -7), -3},
        {"ring_wrap(-1, 30)", ring_wrap(-1, 30), 29},
        {"ring_wrap(30, 30)", ring_wrap(30, 30), 0},
        {"ring_wrap(29, 30)", ring_wrap(29, 30), 29},
        {"ring_wrap(-31, 30) corrects once", ring_wrap(-31, 30), -1},
        {"bit_reverse(1, 8)", bit_reverse(1, 8), 128},
        {"bit_reverse(0b110, 3)", bit_reverse(0b110, 3), 0b011},
        {"bit_reverse(0xF0, 4) keeps the low bits", bit_reverse(0xF0, 4), 0},
    });
}

TEST(FixedPointEdges, MultiplicationsAndDivisions) {
    // Mpy_32_16 divides the product by 2^15 and rounds halves upwards: -0.5 becomes 0 and -1.5
    // becomes -1. div_s returns a fraction scaled by 2^15, so equal operands would need 32768 and
    // get 32767. div_int truncates towards zero, so -7 / 2 is -3, and a zero divisor gives 0.
    ExpectAll({
        {"Mpy_32_16(MAX_32, 32767)", Mpy_32_16(2147483647, 32767), 2147418111},
        {"Mpy_32_16(2^30, 16384)", Mpy_32_16(1073741824, 16384), 536870912},
        {"Mpy_32_16(MIN_32, -32768)", Mpy_32_16(MIN_32, -32768), MAX_32},
        {"Mpy_32_16(-1, 16384) rounds", Mpy_32_16(-1, 16384), 0},
        {"Mpy_32_16(-3, 16384)", Mpy_32_16(-3, 16384), -1},
        {"Mpy_32_16_exact(MIN_32, -32768)", Mpy_32_16_exact(MIN_32, -32768), int64_t{1} << 46},
        {"Mpy_32_32_exact(MIN_32, MIN_32)", Mpy_32_32_exact(MIN_32, MIN_32), int64_t{1} << 62},
        {"div_s(16384, 32767)", div_s(16384, 32767), 16384},
        {"div_s(16383, 32767)", div_s(16383, 32767), 16383},
        {"div_s(100, 100)", div_s(100, 100), 32767},
        {"div_s(0, 5)", div_s(0, 5), 0},
        {"div_s(1, 3)", div_s(1, 3), 10922},
        {"div_int(-7, 2)", div_int(-7, 2), -3},
        {"div_int(3, 7)", div_int(3, 7), 0},
        {"div_int(100, 3)", div_int(100, 3), 33},
        {"div_int(7, -2)", div_int(7, -2), -3},
        {"div_int(-7, -2)", div_int(-7, -2), 3},
        {"div_int(MIN_32, 1) uses |MIN_32| = MAX_32", div_int(MIN_32, 1), -MAX_32},
        {"div_int(5, 0)", div_int(5, 0), 0},
    });
}

TEST(FixedPointEdges, DivNorm) {
    const DivNorm zero_numerator = div_norm(0, 77);
    EXPECT_EQ(zero_numerator.mantissa, 0);
    EXPECT_EQ(zero_numerator.exponent, 0);
    // The result stands for mantissa x 2^(exponent - 15). A zero divisor gives plus or minus 65535
    // with exponent 15, outside the 32767 that bounds the mantissa for nonzero divisors, so the
    // mantissa must be held in more than 16 bits.
    const DivNorm zero_positive = div_norm(5, 0);
    EXPECT_EQ(zero_positive.mantissa, 65535);
    EXPECT_EQ(zero_positive.exponent, 15);
    const DivNorm zero_negative = div_norm(-5, 0);
    EXPECT_EQ(zero_negative.mantissa, -65535);
    EXPECT_EQ(zero_negative.exponent, 15);
    // 1 / 3: norm_l(1) = 30, norm_l(3) = 29; hi(2^29) / hi(3 * 2^29) = 8192 / 24576.
    const DivNorm third = div_norm(1, 3);
    EXPECT_EQ(third.mantissa, 10922);
    EXPECT_EQ(third.exponent, 0);
    const DivNorm negative = div_norm(-1, 3);
    EXPECT_EQ(negative.mantissa, -10922);
    // Only the sign is checked here: the magnitude of MIN_32 saturates to MAX_32 on negation and
    // the two minus signs must cancel.
    const DivNorm both_negative = div_norm(MIN_32, -1);
    EXPECT_GT(both_negative.mantissa, 0);
}

TEST(FixedPointEdges, SquareRootAndLogarithm) {
    // With the parameters 41 and 36 sqrt_q returns the plain integer square root. With 24 and 20
    // log_q returns 2048 x ln(a / 128), so 128 gives 0; for 2^24 the exact value is 2048 x 17 x ln
    // 2, about 24132.6, and the operator's 24131 is the approximation that must be kept bit for
    // bit.
    ExpectAll({
        {"sqrt_q(65536, 41, 36)", sqrt_q(65536, 41, 36), 256},
        {"sqrt_q(MAX_32, 41, 36)", sqrt_q(2147483647, 41, 36), 46341},
        {"sqrt_q(0, 41, 36)", sqrt_q(0, 41, 36), 0},
        {"sqrt_q(-4, 41, 36)", sqrt_q(-4, 41, 36), 0},
        {"sqrt_q(1, 41, 36)", sqrt_q(1, 41, 36), 1},
        {"sqrt_q(10000, 41, 36)", sqrt_q(10000, 41, 36), 100},
        {"log_q(128, 24, 20, ln2)", log_q(128, 24, 20, 11356), 0},
        {"log_q(16777216, 24, 20, ln2)", log_q(16777216, 24, 20, 11356), 24131},
        {"log_q(0, ...)", log_q(0, 24, 20, 11356), MIN_32},
        {"log_q(-1, ...)", log_q(-1, 24, 20, 11356), MIN_32},
    });
}

// sqrt_q and log_q over the whole positive range: the accuracy the front end
// and the normaliser rely on.
TEST(FixedPointAccuracy, SquareRootWithinItsStatedError) {
    double worst_front_end = 0.0;
    double worst_normaliser = 0.0;
    // The added 1 moves on by at least one integer per step, so small values are not tested twice,
    // while the factor spreads the later points evenly on a logarithmic scale. The bound keeps the
    // cast within int32_t.
    for (double a = 1.0; a < 2147483647.0; a = a * 1.0007 + 1.0) {
        const int32_t v = static_cast<int32_t>(a);
        const double exact = std::sqrt(static_cast<double>(v));
        // Integer results: half a unit of rounding on top of the polynomial's error.
        const double front_end = std::fabs(sqrt_q(v, 41, 36) - exact) - 0.5;
        worst_front_end = std::max(worst_front_end, front_end / exact);
        // With 15 and 15 the result carries 8 more fractional bits than above, so it is compared
        // with 256 times the root. The error bound is relative to that scaled value.
        const double normaliser = std::fabs(sqrt_q(v, 15, 15) - 256.0 * exact) - 0.5;
        worst_normaliser = std::max(worst_normaliser, normaliser / (256.0 * exact));
    }
    EXPECT_LT(worst_front_end, 0.0026);
    EXPECT_LT(worst_normaliser, 0.0026);
}

TEST(FixedPointAccuracy, LogarithmWithinMinusFiveToPlusTwo) {
    // The sweep starts where the exact logarithm is 0 and checks an absolute error in output units
    // of 1/2048. Assertions stop at the first bad value instead of printing one failure for each
    // step.
    for (double a = 128.0; a < 2147483647.0; a = a * 1.0003 + 1.0) {
        const int32_t v = static_cast<int32_t>(a);
        const double exact = 2048.0 * std::log(v / 128.0);
        const double error = log_q(v, 24, 20, 11356) - exact;
        // The stated -5..+2 with the output's own rounding step.
        ASSERT_GE(error, -5.5) << v;
        ASSERT_LE(error, 2.5) << v;
    }
}

// ---- Random operands against wide-integer definitions -------------------

class FixedPointRandom : public ::testing::Test {
protected:
    // The seed is fixed and each test gets its own fixture, so a test draws the same operands
    // whichever tests run before it, and a failure can be repeated.
    std::mt19937_64 rng{20261222};
    int32_t Any32() {
        // Mix of full-range values and values near the edges.
        switch (rng() % 4) {
        case 0: return static_cast<int32_t>(static_cast<uint32_t>(rng()));
        case 1: return static_cast<int32_t>(rng() % 2001) - 1000;
        // A span of 70000 is wider than 65536, so values near either limit also cross a change of
        // the high half, where the split multiplication is most delicate.
        case 2: return MAX_32 - static_cast<int32_t>(rng() % 70000);
        default: return MIN_32 + static_cast<int32_t>(rng() % 70000);
        }
    }
    int16_t Any16() { return static_cast<int16_t>(static_cast<uint16_t>(rng())); }
    static constexpr int kRounds = 200000;
};

// Mpy_32_16 as literally defined on the split operand.
int32_t Mpy_32_16Literal(int32_t a, int16_t b) {
    const int16_t hi = extract_h(a);
    // The low half is taken as unsigned, 0 to 65535, so that hi x 65536 + lo equals a for negative
    // values too: -1 splits into -1 and 65535.
    const int32_t lo = static_cast<int32_t>(static_cast<uint32_t>(a) & 0xFFFFu);
    // Only the low product needs rounding; the high one is a whole number after the doubling in
    // L_mult. For a = -3 and b = 16384 the low part gives 32767, the high part -32768, and the sum
    // is -1. The low product plus 16384 fits in 32 bits for any b, so the first L_add does not
    // saturate.
    return L_add(L_shr(L_add(int32_t{b} * lo, 16384), 15), L_mult(b, hi));
}

TEST_F(FixedPointRandom, Mpy_32_16MatchesItsDefinition) {
    // The offsets 65535 and 65536 from MIN_32 are the last value with the lowest high half and the
    // first value with the next one.
    for (int16_t b : {MIN_16, int16_t{-32767}, int16_t{-1}, int16_t{0}, int16_t{1}, MAX_16})
        for (int32_t a : {MIN_32, MIN_32 + 1, MIN_32 + 65535, MIN_32 + 65536, -1, 0, 1, MAX_32})
            ASSERT_EQ(Mpy_32_16(a, b), Mpy_32_16Literal(a, b)) << a << " x " << b;
    for (int i = 0; i < kRounds; ++i) {
        const int32_t a = Any32();
        // Saturation in the high product needs b = MIN_16, which a uniform 16-bit draw gives once
        // in 65536, so every eighth round forces it.
        const int16_t b = (i % 8 == 0) ? MIN_16 : Any16();
        ASSERT_EQ(Mpy_32_16(a, b), Mpy_32_16Literal(a, b)) << a << " x " << b;
    }
}

// sqrt_q as literally defined, every step through the saturating operators.
int32_t SqrtQLiteral(int32_t a, int16_t qi, int16_t qo) {
    if (a <= 0) return 0;
    const int16_t d = norm_l(a);
    int32_t t = qi - 1 - d;
    // The scale exponent must be even so that the root can halve it exactly. The right shift
    // floors, taking -3 to -4; truncating to -2 instead would leave m below 2^29, outside the
    // range the polynomial is meant for.
    t = (t >> 1) * 2;
    // m lies in [2^29, 2^31), so x = m / 2^29 lies in [1, 4). For a = 65536 with 41 and 36: d =
    // 14, t = 26, the shift is 13 and m = 2^29, so x = 1.
    const int32_t m = L_shl(a, static_cast<int16_t>(qi - 2 - t));
    const int16_t r = round(m);
    // A cubic in x is evaluated from the highest power down and approximates the root of x, scaled
    // by 2^29. r is x with 13 fractional bits while the multiplication drops 15, hence the left
    // shift by 2 after each product with r.
    int32_t g = L_add(Mpy_32_16Literal(m, 293), -55290762);
    g = L_add(L_shl(Mpy_32_16Literal(g, r), 2), 354655825);
    g = L_add(L_shl(Mpy_32_16Literal(g, r), 2), 232705337);
    // u takes the root from its 2^29 scale to the output scale; in the example above it is 36 - 2
    // - 13 = 21, and 2^29 >> 21 is 256. If u is 0 the rounding term becomes 0, and a negative u
    // makes L_shr a saturating left shift.
    const int16_t u = static_cast<int16_t>(qo - 2 - t / 2);
    return L_shr(L_add(g, L_shl(1, static_cast<int16_t>(u - 1))), u);
}

TEST_F(FixedPointRandom, SquareRootMatchesItsDefinition) {
    const int16_t params[][2] = {{41, 36}, {15, 15}, {0, 0}, {31, 31}, {30, 15}, {-5, 40}, {60, 2}};
    for (const auto& p : params) {
        for (double x = 1.0; x < 2147483647.0; x = x * 1.003 + 1.0)
            ASSERT_EQ(sqrt_q(static_cast<int32_t>(x), p[0], p[1]), SqrtQLiteral(static_cast<int32_t>(x), p[0], p[1]))
                << x << " (" << p[0] << ", " << p[1] << ")";
        // round saturates from MAX_32 - 32767 upwards and not at MAX_32 - 32768. The even first
        // parameters show this directly, because they use such an operand unshifted as m.
        for (int32_t a : {MAX_32, MAX_32 - 32767, MAX_32 - 32768, int32_t{1} << 30, (int32_t{1} << 30) - 1, 1, 2, 3})
            ASSERT_EQ(sqrt_q(a, p[0], p[1]), SqrtQLiteral(a, p[0], p[1])) << a << " (" << p[0] << ", " << p[1] << ")";
    }
    for (int i = 0; i < kRounds; ++i) {
        // A shift of 33 to 63 leaves between 31 bits and 1 bit, so operands of all magnitudes
        // occur and none is negative; zero is possible and takes the early return.
        const int32_t a = static_cast<int32_t>(rng() >> (33 + rng() % 31));
        const int16_t qi = static_cast<int16_t>(rng() % 64);
        const int16_t qo = static_cast<int16_t>(rng() % 64);
        ASSERT_EQ(sqrt_q(a, qi, qo), SqrtQLiteral(a, qi, qo)) << a << " (" << qi << ", " << qo << ")";
    }
}

TEST_F(FixedPointRandom, ShiftsMatchWideShifts) {
    for (int i = 0; i < kRounds; ++i) {
        const int32_t a = Any32();
        const int16_t n = static_cast<int16_t>(static_cast<int>(rng() % 80) - 40);
        int32_t want;
        // Counts reach 39, where the product could exceed even 64 bits, so beyond 31 the sign
        // alone decides and zero stays zero. Right shifts are capped at 31 because a C++ shift by
        // the full width is undefined.
        if (n > 31)
            want = a == 0 ? 0 : a < 0 ? MIN_32 : MAX_32;
        else if (n >= 0)
            want = L_saturate(int64_t{a} * (int64_t{1} << n));  // |a| * 2^31 fits
        else
            want = static_cast<int32_t>(a >> std::min(-n, 31));
        ASSERT_EQ(L_shl(a, n), want) << a << " << " << n;
        ASSERT_EQ(L_shr(a, static_cast<int16_t>(-n)), want) << a << " >> " << -n;
        const int16_t s = Any16();
        const int16_t m = static_cast<int16_t>(static_cast<int>(rng() % 40) - 20);
        const int64_t wide16 = m >= 0 ? int64_t{s} * (int64_t{1} << m) : (int64_t{s} >> -m);
        // saturate takes 32 bits, but 32767 x 2^19 needs more. Clamping first keeps the sign,
        // where a bare cast would wrap.
        ASSERT_EQ(shl(s, m), saturate(static_cast<int32_t>(std::clamp<int64_t>(wide16, MIN_32, MAX_32))))
            << s << " << " << m;
    }
}

// div_s as literally defined: 15 restoring steps from the top bit down.
int16_t RestoringDivS(int16_t a, int16_t b) {
    if (a == 0) return 0;
    // The function expects 0 <= a <= b with b positive. A quotient of one would be 32768, so equal
    // operands give the largest 16-bit value.
    if (a == b) return MAX_16;
    int32_t remainder = a;
    int32_t quotient = 0;
    // The remainder stays below b, so each doubling yields one quotient bit. For 1 / 3 the bits
    // alternate 0, 1, 0, 1 and so on, giving 10922 after 15 steps.
    for (int step = 0; step < 15; ++step) {
        remainder <<= 1;
        quotient <<= 1;
        if (remainder >= b) {
            remainder -= b;
            quotient += 1;
        }
    }
    return static_cast<int16_t>(quotient);
}

// div_int as literally defined: binary long division over
// norm_l(|b|) + 1 - norm_l(|a|) quotient bits.
int32_t LongDivision(int32_t a, int32_t b) {
    const int32_t ua = a < 0 ? L_negate(a) : a;
    const int32_t ub = b < 0 ? L_negate(b) : b;
    if (ua < ub) return 0;
    // The divisor starts with its top bit level with that of ua, so it fits in 31 bits, and ua >=
    // ub ensures at least one step. For 100 / 3 there are 29 + 1 - 24 = 6 steps, from 96 down to
    // 3; the first and last subtract, giving binary 100001 = 33. b must not be zero, as the step
    // count would then be meaningless.
    const int steps = norm_l(ub) + 1 - norm_l(ua);
    uint32_t divisor = static_cast<uint32_t>(ub) << (steps - 1);
    uint32_t remainder = static_cast<uint32_t>(ua);
    int32_t quotient = 0;
    for (int i = 0; i < steps; ++i) {
        quotient <<= 1;
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1;
        }
        divisor >>= 1;
    }
    return (a < 0) != (b < 0) ? -quotient : quotient;
}

TEST_F(FixedPointRandom, DivisionsMatchTheirStepwiseDefinitions) {
    for (int i = 0; i < kRounds; ++i) {
        int16_t b = static_cast<int16_t>(1 + rng() % 32767);
        // a runs from 0 to b inclusive, the range in which the fraction is defined, so equal
        // operands occur too.
        int16_t a = static_cast<int16_t>(rng() % (static_cast<uint64_t>(b) + 1));
        ASSERT_EQ(div_s(a, b), RestoringDivS(a, b)) << a << " / " << b;
        int32_t x = Any32();
        int32_t y = Any32();
        // The stepwise reference cannot take a zero divisor; that case is covered by the table.
        if (y == 0) y = 1;
        if (rng() % 2) y = static_cast<int32_t>(rng() % 1000) + 1;  // quotients with many bits
        ASSERT_EQ(div_int(x, y), LongDivision(x, y)) << x << " / " << y;
    }
}

TEST_F(FixedPointRandom, DivNormApproximatesTheQuotient) {
    for (int i = 0; i < kRounds; ++i) {
        const int32_t a = Any32();
        const int32_t b = Any32();
        if (a == 0 || b == 0) continue;
        const DivNorm q = div_norm(a, b);
        const double got = q.mantissa * std::ldexp(1.0, q.exponent - 15);
        // L_negate is used for the expected value too, so that both sides take the magnitude of
        // MIN_32 as MAX_32.
        const double want = static_cast<double>(a < 0 ? L_negate(a) : a) / (b < 0 ? L_negate(b) : b) *
                            ((a < 0) != (b < 0) ? -1.0 : 1.0);
        // A 14-bit numerator, a 15-bit divisor and a truncated quotient: under 8 parts in 2^14.
        ASSERT_NEAR(got, want, std::fabs(want) * 8.0 / 16384.0) << a << " / " << b;
        ASSERT_LE(std::abs(q.mantissa), 32767);
    }
}

// ---- Packed complex and four-lane operations ------------------------------

TEST(FixedPointComplex, HalvingRoundsHalfToEven) {
    // Exact halves go to the even neighbour: 1.5 and 2.5 both give 2, and 3.5 gives 4. For MAX -
    // MIN the half is 2147483647.5, whose even neighbour 2^31 does not fit and saturates; the
    // negated case rounds to -2^31, which fits.
    ExpectAll({
        {"half sum (3, 0)", half_sum32(3, 0), 2},
        {"half sum (1, 0)", half_sum32(1, 0), 0},
        {"half sum (5, 0)", half_sum32(5, 0), 2},
        {"half sum (7, 0)", half_sum32(7, 0), 4},
        {"half sum (-1, 0)", half_sum32(-1, 0), 0},
        {"half sum (-3, 0)", half_sum32(-3, 0), -2},
        {"half sum (MAX, MAX)", half_sum32(MAX_32, MAX_32), MAX_32},
        {"half sum (MIN, MIN)", half_sum32(MIN_32, MIN_32), MIN_32},
        {"half diff (MAX, MIN) saturates", half_diff32(MAX_32, MIN_32), MAX_32},
        {"half diff (MIN, MAX)", half_diff32(MIN_32, MAX_32), MIN_32},
        {"half diff (3, 0)", half_diff32(3, 0), 2},
        {"half diff (0, 1)", half_diff32(0, 1), 0},
    });
    const Complex32 s = cplx_half_sum({3, 1}, {0, 0});
    EXPECT_EQ(s.re, 2);
    EXPECT_EQ(s.im, 0);
}

TEST(FixedPointComplex, AddSubtractConjugateWrap) {
    const Complex32 sum = cplx_add({MAX_32, 1}, {1, 2});
    EXPECT_EQ(sum.re, MIN_32);
    EXPECT_EQ(sum.im, 3);
    const Complex32 diff = cplx_sub({MIN_32, 0}, {1, 1});
    EXPECT_EQ(diff.re, MAX_32);
    EXPECT_EQ(diff.im, -1);
    const Complex32 conj = cplx_conj({5, MIN_32});
    EXPECT_EQ(conj.re, 5);
    // Conjugation saturates, unlike the sums above: a wrapping negation would leave MIN_32
    // unchanged.
    EXPECT_EQ(conj.im, MAX_32);
}

TEST(FixedPointComplex, TwiddleProduct) {
    // Multiplying by j (w1 = 0, w2 = 32767): (re, im) -> (-im, re) scaled by 32767/32768.
    const Complex32 rotated = cplx_mul_twiddle({1 << 20, 3 << 20}, {0, 32767});
    EXPECT_EQ(rotated.re, Mpy_32_16(-(3 << 20), 32767));
    EXPECT_EQ(rotated.im, Mpy_32_16(1 << 20, 32767));
    // re = -2^31 with w2 = -32768: the imaginary part is im * w1 + 2^31, saturated.
    const Complex32 edge = cplx_mul_twiddle({MIN_32, 1000}, {16384, MIN_16});
    EXPECT_EQ(edge.im, L_saturate(int64_t{Mpy_32_16(1000, 16384)} + (int64_t{1} << 31)));
    EXPECT_EQ(edge.im, MAX_32);
    const Complex32 edge_negative = cplx_mul_twiddle({MIN_32, -1000000}, {16384, MIN_16});
    // This tells an exact 2^31 from one saturated too early. The other product is -500000, and
    // starting from MAX_32 instead would make the sum one smaller.
    EXPECT_EQ(edge_negative.im, 2147483648LL - 500000);
    // Elsewhere the outer additions wrap.
    const Complex32 wrap = cplx_mul_twiddle({MAX_32, MIN_32}, {32767, 32767});
    // The imaginary part is negated before it is multiplied, so MIN_32 enters as MAX_32 and both
    // products are 2147418111. Their sum wraps to -131074.
    EXPECT_EQ(wrap.re, L_wrapping_add(Mpy_32_16(MAX_32, 32767), Mpy_32_16(MAX_32, 32767)));
}

TEST(FixedPointLanes, ShiftDifferenceSquareAndExactDot) {
    const Lanes16x4 a{{-32768, 32767, -5, 6}};
    const Lanes16x4 b{{1, -1, 5, -6}};
    const Lanes16x4 d = lanes_sub(a, b);
    // The exact differences in the first two lanes are -32769 and 32768, so both saturate.
    EXPECT_EQ(d.v[0], -32768);
    EXPECT_EQ(d.v[1], 32767);
    EXPECT_EQ(d.v[2], -10);
    EXPECT_EQ(d.v[3], 12);
    const Lanes16x4 shifted = lanes_shr(a, 3);
    EXPECT_EQ(shifted.v[0], -4096);
    // The lane shift floors as well: -5 / 8 becomes -1.
    EXPECT_EQ(shifted.v[2], -1);
    const Lanes32x4 sq = lanes_square(d);
    // Squares are not doubled, so even -32768 squared is 2^30 and fits in its 32-bit lane.
    EXPECT_EQ(sq.v[0], 1073741824);
    EXPECT_EQ(sq.v[1], 1073676289);
    EXPECT_EQ(sq.v[2], 100);
    EXPECT_EQ(sq.v[3], 144);
    const Lanes16x4 w{{-32768, 32767, 7, -9}};
    const LaneAccumulator acc = lanes_dot_accumulate({5, -5}, sq, w);
    const int64_t exact = int64_t{1073741824} * -32768 + int64_t{1073676289} * 32767 + 100 * 7 + 144 * -9;
    // The start values 5 and -5 cancel, so the sum of both halves is the plain dot product. Terms
    // near 2^45 need 64-bit accumulators.
    EXPECT_EQ(acc.even + acc.odd, exact);
    // Lanes 0 and 2 go to the even half, on top of its start value of 5; 700 is 100 x 7 from lane
    // 2.
    EXPECT_EQ(acc.even, 5 + int64_t{1073741824} * -32768 + 700);
}

}  // namespace
