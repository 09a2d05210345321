/* Frame shaping of the front end: the portable loop (the bounds that let
 * it use plain arithmetic are given in frame_shaping_sse2.cpp), and the
 * kernel the front end's table chooses. */
#include "engine/frontend/frame_shaping.h"

#include "engine/frontend/front_end_kernels.h"

using fx::Complex32;

namespace {

constexpr int32_t kPreEmphasisFirstQ13 = 246; /* 8192 - 7946, with 7946 = 0.97 in Q13 */
constexpr int kPoints = 512;

/* N fixed per instance so that the loops have constant trip counts. */
template <int N>
void ShapeScalarOf(const int16_t* __restrict samples, const int16_t* __restrict window, Complex32* __restrict z) {
    int32_t x[N];
    int32_t sum = 0;
    for (int i = 0; i < N; ++i) {
        x[i] = int32_t{samples[i]} * 8; /* Q3 */
        sum += x[i];
    }
    const int32_t mean = sum / N; /* truncated toward zero */
    for (int i = 0; i < N; ++i) x[i] -= mean;
    /* Each value against the one before it; x[-1] is taken as x[0], which
     * leaves x[0] * (8192 - 7946) / 8192. */
    int32_t y[kPoints];
    y[0] = (x[0] * kPreEmphasisFirstQ13) >> 13;
    for (int i = 1; i < N; ++i) y[i] = x[i] - (x[i - 1] + ((-kPreEmphasisFirstQ13 * x[i - 1]) >> 13));
    for (int i = 0; i < N; ++i) y[i] = (y[i] >> 13) * window[i] + (((y[i] & 8191) * window[i]) >> 13);
    for (int i = N; i < kPoints; ++i) y[i] = 0;
    for (int k = 0; k < kPoints / 2; ++k) z[k] = {y[2 * k], y[2 * k + 1]};
}

}  // namespace

void ShapeFrameScalar(const int16_t* samples, const int16_t* window, int frame_length, Complex32 z[256]) {
    if (frame_length == 480)
        ShapeScalarOf<480>(samples, window, z);
    else /* 320, checked by FeatureProcess */
        ShapeScalarOf<320>(samples, window, z);
}

void ShapeFrame(const int16_t* samples, const int16_t* window, int frame_length, Complex32 z[256]) {
    SelectedKernels(kFrontEndKernelSet).shape_frame(samples, window, frame_length, z);
}
