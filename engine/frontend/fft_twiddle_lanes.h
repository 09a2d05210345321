/* The twiddle constants of the x86 vector transforms (fft_sse2.cpp and
 * fft_avx2.cpp), built at compile time: each twiddle half as the 16-bit
 * coefficient lanes _mm_madd_epi16 and _mm256_madd_epi16 take, the
 * correction for the real part's L_negate(im) of im = -2^31, and the rows of
 * the real split's twiddles, one row a vector. Plain integers only, so the
 * file builds everywhere; the lane layouts stay with their transforms. */
#ifndef KXVEDRA_ENGINE_FRONTEND_FFT_TWIDDLE_LANES_H
#define KXVEDRA_ENGINE_FRONTEND_FFT_TWIDDLE_LANES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/frontend/fft_twiddle.h"

/* (w, w) as two 16-bit halves of one lane. */
constexpr uint32_t FftTwiddlePair(int w) { return uint32_t{static_cast<uint16_t>(w)} * 0x10001u; }
/* (w, 0): w in the low half. */
constexpr uint32_t FftTwiddleLow(int w) { return uint32_t{static_cast<uint16_t>(w)}; }
/* (0, w): w in the high half. */
constexpr uint32_t FftTwiddleHigh(int w) { return uint32_t{static_cast<uint16_t>(w)} << 16; }
/* floor((2^14 - w2) / 2^15): the correction of the real part's
 * L_negate(im) for im = -2^31. */
constexpr int32_t FftTwiddleNegateFix(int w2) { return w2 > 16384 ? -1 : w2 <= -16384 ? 1 : 0; }

/* W^(j k) of the `Width` butterflies k = k0..k0 + Width - 1 of a stage
 * whose W is W_256^step, made into one row by `make`. */
template <int Width, typename Lanes>
constexpr Lanes FftStageTwiddleLanes(Lanes (*make)(const fx::Twiddle*), int j, int k0, int step) {
    fx::Twiddle w[Width];
    for (int i = 0; i < Width; ++i) w[i] = kFft256Twiddles[j * (k0 + i) * step];
    return make(w);
}

/* The split's twiddles of k = 1..128, `Width` a vector, each row made by
 * `make` from `Width` consecutive twiddles. */
template <int Width, typename Lanes>
constexpr std::array<Lanes, 128 / Width> FftSplitTwiddleLanes(Lanes (*make)(const fx::Twiddle*)) {
    std::array<Lanes, 128 / Width> out{};
    for (int v = 0; v < 128 / Width; ++v) {
        fx::Twiddle w[Width];
        for (int i = 0; i < Width; ++i) w[i] = kFftSplitTwiddles[1 + Width * v + i];
        out[static_cast<size_t>(v)] = make(w);
    }
    return out;
}

#endif
