/* The FFT's twiddle product. Every twiddle of the front end's tables has both
 * halves in -32767..32767, where fx::cplx_mul_twiddle needs neither of its
 * saturation corrections: each Q31 x Q15 product is then exactly
 * (a * w + 2^14) >> 15 and always fits in 32 bits. This is that product
 * without the tests for -32768, bit for bit equal to fx::cplx_mul_twiddle on
 * such twiddles, and also taking the exact twiddle 1 (32768). */
#ifndef KXVEDRA_ENGINE_FFT_TWIDDLE_H
#define KXVEDRA_ENGINE_FFT_TWIDDLE_H

#include "engine/fixed_point.h"

/* Exactly 1 as a twiddle half: the product below passes a through. */
inline constexpr int32_t kFftTwiddleOne = 32768;

/* (a * w + 2^14) >> 15 for w in -32767..32768: |a * w| <= 2^46 and the
 * result fits in 32 bits (it is 2^31 only for a = w = -2^31, -32768). */
inline int32_t FftMpyQ15(int32_t a, int32_t w)
{
    return static_cast<int32_t>((int64_t{a} * w + 16384) >> 15);
}

/* (re + j im) * (w_re + j w_im), outer sums wrapping, as two parts. */
inline void FftMulTwiddleParts(int32_t re, int32_t im, int32_t w_re, int32_t w_im, int32_t* out_re, int32_t* out_im)
{
    const int32_t minus_im = fx::L_negate(im);
    *out_re = fx::L_wrapping_add(FftMpyQ15(re, w_re), FftMpyQ15(minus_im, w_im));
    *out_im = fx::L_wrapping_add(FftMpyQ15(im, w_re), FftMpyQ15(re, w_im));
}

/* x * (w1 + j w2) for w1, w2 in -32767..32767. */
inline fx::Complex32 FftMulTwiddle(fx::Complex32 x, fx::Twiddle w)
{
    fx::Complex32 out;
    FftMulTwiddleParts(x.re, x.im, w.w1, w.w2, &out.re, &out.im);
    return out;
}

/* Whether a table of twiddles suits FftMulTwiddle (checked at compile time). */
template <int N>
constexpr bool TwiddlesAvoidMin16(const fx::Twiddle (&table)[N])
{
    for (const fx::Twiddle& w : table)
        if (w.w1 == fx::MIN_16 || w.w2 == fx::MIN_16)
            return false;
    return true;
}

#endif
