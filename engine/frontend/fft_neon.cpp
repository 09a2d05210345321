/* The front end's transforms on NEON, four points a vector.
 *
 * vld2/vst2 split interleaved complex values into a vector of real and one
 * of imaginary parts, so the radix-4 stages after the first run four
 * butterflies (four k of a group) at a time with the scalar transform's
 * wrapping additions.
 *
 * The twiddle product (a * w + 2^14) >> 15 is vqrdmulh of a and w * 2^16:
 * that instruction gives sat32((2 a b + 2^31) >> 32), which for b = w 2^16
 * is exactly (a w + 2^14) >> 15, and saturates only for a = b = -2^31,
 * which no twiddle (all within -32767..32767) gives. L_negate(im) is vqneg.
 * The first butterfly of each group has the exact twiddle 1 (the scalar
 * transform skips its products): its lane keeps the input unchanged. */
#include "engine/frontend/fft_neon.h"

#if KX_HAVE_NEON

#include <arm_neon.h>

#include <array>
#include <cstddef>

#include "engine/frontend/fft_256.h"
#include "engine/frontend/fft_real_split.h"
#include "engine/frontend/fft_twiddle.h"

namespace {

using fx::Complex32;
using fx::Twiddle;
using V = int32x4_t;

constexpr int kPoints = 256;

/* Twiddle halves times 2^16, four lanes a row. */
struct TwiddleRow {
    int32_t w1[4];
    int32_t w2[4];
};

constexpr TwiddleRow MakeRow(const Twiddle w[4]) {
    TwiddleRow row{};
    for (int i = 0; i < 4; ++i) {
        row.w1[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w[i].w1)) << 16);
        row.w2[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w[i].w2)) << 16);
    }
    return row;
}

/* Per stage of size 16, 64 and 256 and per four k from 0 up: W^k, W^2k and
 * W^3k. Stages take 1, 4 and 16 rows of k. */
constexpr int kStage16 = 0;
constexpr int kStage64 = 1;
constexpr int kStage256 = 5;

struct StageRow {
    TwiddleRow w[3];
};

constexpr std::array<StageRow, 21> MakeStageRows() {
    std::array<StageRow, 21> out{};
    int row = 0;
    for (int size : {16, 64, 256}) {
        const int step = kPoints / size; /* W_size^k = W_256^(step k) */
        for (int k0 = 0; k0 < size / 4; k0 += 4, ++row)
            for (int j = 1; j <= 3; ++j) {
                Twiddle w[4];
                for (int i = 0; i < 4; ++i) w[i] = kFft256Twiddles[j * (k0 + i) * step];
                out[static_cast<size_t>(row)].w[j - 1] = MakeRow(w);
            }
    }
    return out;
}

constexpr std::array<StageRow, 21> kStageRows = MakeStageRows();

/* The split's twiddles of k = 1..128, four a row. */
constexpr std::array<TwiddleRow, 32> MakeSplitRows() {
    std::array<TwiddleRow, 32> out{};
    for (int v = 0; v < 32; ++v) {
        Twiddle w[4];
        for (int i = 0; i < 4; ++i) w[i] = kFftSplitTwiddles[1 + 4 * v + i];
        out[static_cast<size_t>(v)] = MakeRow(w);
    }
    return out;
}

constexpr std::array<TwiddleRow, 32> kSplitRows = MakeSplitRows();

inline int32x4x2_t Load(const Complex32* p) { return vld2q_s32(reinterpret_cast<const int32_t*>(p)); }

inline void Store(Complex32* p, int32x4x2_t x) { vst2q_s32(reinterpret_cast<int32_t*>(p), x); }

inline int32x4x2_t Pair(V re, V im) {
    int32x4x2_t x;
    x.val[0] = re;
    x.val[1] = im;
    return x;
}

/* x * w per lane: (Mpy(re, w1) + Mpy(L_negate(im), w2), Mpy(im, w1) +
 * Mpy(re, w2)), the outer sums wrapping. */
inline int32x4x2_t MulTwiddle(int32x4x2_t x, const TwiddleRow& row) {
    const V w1 = vld1q_s32(row.w1);
    const V w2 = vld1q_s32(row.w2);
    const V re = vaddq_s32(vqrdmulhq_s32(x.val[0], w1), vqrdmulhq_s32(vqnegq_s32(x.val[1]), w2));
    const V im = vaddq_s32(vqrdmulhq_s32(x.val[1], w1), vqrdmulhq_s32(x.val[0], w2));
    return Pair(re, im);
}

/* Lane 0 from x itself (twiddle 1), the others from the product. */
inline int32x4x2_t KeepFirstLane(int32x4x2_t product, int32x4x2_t x) {
    static const uint32_t kFirst[4] = {0xFFFFFFFFu, 0, 0, 0};
    const uint32x4_t first = vld1q_u32(kFirst);
    return Pair(vbslq_s32(first, x.val[0], product.val[0]), vbslq_s32(first, x.val[1], product.val[1]));
}

/* Four butterflies on a (F0), b (W^k F1), c (W^2k F2), d (W^3k F3), writing
 * X[k], X[k+q], X[k+2q], X[k+3q] at p, p + q, p + 2q, p + 3q. */
inline void Butterfly4(Complex32* p, int q, int32x4x2_t a, int32x4x2_t b, int32x4x2_t c, int32x4x2_t d) {
    const V s0r = vaddq_s32(a.val[0], c.val[0]), s0i = vaddq_s32(a.val[1], c.val[1]);
    const V s1r = vsubq_s32(a.val[0], c.val[0]), s1i = vsubq_s32(a.val[1], c.val[1]);
    const V s2r = vaddq_s32(b.val[0], d.val[0]), s2i = vaddq_s32(b.val[1], d.val[1]);
    /* s3 = -j (b - d) = (Im(b - d), -Re(b - d)), wrapping. */
    const V s3r = vsubq_s32(b.val[1], d.val[1]);
    const V s3i = vsubq_s32(d.val[0], b.val[0]);
    Store(p, Pair(vaddq_s32(s0r, s2r), vaddq_s32(s0i, s2i)));
    Store(p + q, Pair(vaddq_s32(s1r, s3r), vaddq_s32(s1i, s3i)));
    Store(p + 2 * q, Pair(vsubq_s32(s0r, s2r), vsubq_s32(s0i, s2i)));
    Store(p + 3 * q, Pair(vsubq_s32(s1r, s3r), vsubq_s32(s1i, s3i)));
}

/* One stage after the first, in place: in each group the quarter-size
 * transforms sit as F0, F2, F1, F3 at p, p + q, p + 2q, p + 3q. */
void Stage(Complex32 z[kPoints], int size, const StageRow* rows) {
    const int q = size / 4;
    for (int g = 0; g < kPoints; g += size) {
        Complex32* p = z + g;
        for (int k = 0; k < q; k += 4) {
            const StageRow& row = rows[k / 4];
            Complex32* pk = p + k;
            const int32x4x2_t x1 = Load(pk + 2 * q), x2 = Load(pk + q), x3 = Load(pk + 3 * q);
            int32x4x2_t b = MulTwiddle(x1, row.w[0]);
            int32x4x2_t c = MulTwiddle(x2, row.w[1]);
            int32x4x2_t d = MulTwiddle(x3, row.w[2]);
            if (k == 0) {
                b = KeepFirstLane(b, x1);
                c = KeepFirstLane(c, x2);
                d = KeepFirstLane(d, x3);
            }
            Butterfly4(pk, q, Load(pk), b, c, d);
        }
    }
}

/* The first stage (size 4) reads the input in bit-reversed order: the
 * butterfly of group g takes in[rev(g)], in[rev(g + 2)], in[rev(g + 1)],
 * in[rev(g + 3)], that is in[r], in[r + 64], in[r + 128], in[r + 192] for
 * r = rev(g) (the two low bits of g become the two high bits of the index).
 * Each point is one (re, im) pair of a 64-bit vector; the wrapping sums and
 * -j(b - d) = (Im, -Re) act on both parts at once. */
inline int32x2_t Point(const Complex32* p) { return vld1_s32(reinterpret_cast<const int32_t*>(p)); }

void FirstStage(const Complex32 in[kPoints], Complex32 out[kPoints]) {
    static const int32_t kSigns[2] = {1, -1};
    for (int g = 0; g < kPoints; g += 4) {
        const int r = static_cast<int>(fx::bit_reverse(static_cast<uint32_t>(g), 8));
        const int32x2_t a = Point(in + r), b = Point(in + r + 64), c = Point(in + r + 128), d = Point(in + r + 192);
        const int32x2_t s0 = vadd_s32(a, c), s1 = vsub_s32(a, c), s2 = vadd_s32(b, d);
        /* (Im, -Re) of b - d: the parts swapped, the second negated (wrapping). */
        const int32x2_t s3 = vmul_s32(vrev64_s32(vsub_s32(b, d)), vld1_s32(kSigns));
        int32_t* o = reinterpret_cast<int32_t*>(out + g);
        vst1_s32(o, vadd_s32(s0, s2));
        vst1_s32(o + 2, vadd_s32(s1, s3));
        vst1_s32(o + 4, vsub_s32(s0, s2));
        vst1_s32(o + 6, vsub_s32(s1, s3));
    }
}

/* Lanes in reverse order. */
inline V Reverse(V x) {
    const V r = vrev64q_s32(x);
    return vextq_s32(r, r, 2);
}

/* (x + y) / 2 per component, the 33-bit sum halved with round half to
 * even: with h = floor(sum / 2) (vhadd, no overflow), that is h + 1 exactly
 * when the sum is odd (x ^ y odd) and h is odd; the low 32 bits are kept. */
inline V HalfSum(V x, V y) {
    const V h = vhaddq_s32(x, y);
    return vaddq_s32(h, vandq_s32(vandq_s32(veorq_s32(x, y), h), vdupq_n_s32(1)));
}

/* (x - y) / 2 halved the same way (vhsub), then saturated: only h = 2^31 - 1
 * can step past the bound, and vqadd holds it there. */
inline V HalfDiff(V x, V y) {
    const V h = vhsubq_s32(x, y);
    return vqaddq_s32(h, vandq_s32(vandq_s32(veorq_s32(x, y), h), vdupq_n_s32(1)));
}

/* The real-input split, in place: k = 1..128 four at a time; block k..k+3
 * reads Z[k..k+3] and Z[253-k..256-k] (its mirrors, reversed) before it
 * writes X at the same places, and no block reads what another wrote. For
 * k = 128, X[128] is written twice, as in the scalar loop, the second
 * (mirror) value last. */
void Split(Complex32 z[FFT_REAL_BINS]) {
    const Complex32 z0 = z[0];
    for (int v = 0; v < 32; ++v) {
        const int k = 1 + 4 * v;
        Complex32* low = z + k;
        Complex32* high = z + (kPoints - k - 3);
        const int32x4x2_t x = Load(low);
        const int32x4x2_t m = Load(high);
        const V mirror_re = Reverse(m.val[0]);
        const V mirror_im = vqnegq_s32(Reverse(m.val[1])); /* conj: L_negate */
        const V even_re = HalfSum(x.val[0], mirror_re), even_im = HalfSum(x.val[1], mirror_im);
        const int32x4x2_t odd_j = Pair(HalfDiff(x.val[0], mirror_re), HalfDiff(x.val[1], mirror_im));
        const int32x4x2_t t = MulTwiddle(odd_j, kSplitRows[static_cast<size_t>(v)]);
        Store(low, Pair(vaddq_s32(even_re, t.val[0]), vaddq_s32(even_im, t.val[1])));
        const V upper_re = vsubq_s32(even_re, t.val[0]);
        const V upper_im = vsubq_s32(t.val[1], even_im); /* 0 - (even - t), wrapping */
        Store(high, Pair(Reverse(upper_re), Reverse(upper_im)));
    }
    z[0] = {fx::L_wrapping_add(z0.re, z0.im), 0};
    z[FFT_REAL_BINS - 1] = {fx::L_wrapping_sub(z0.re, z0.im), 0};
}

}  // namespace

void Fft256ForwardNeon(const Complex32 in[kPoints], Complex32 out[kPoints]) {
    FirstStage(in, out);
    Stage(out, 16, &kStageRows[kStage16]);
    Stage(out, 64, &kStageRows[kStage64]);
    Stage(out, 256, &kStageRows[kStage256]);
}

void FftReal512ForwardNeon(const Complex32 packed[kPoints], Complex32 spectrum[FFT_REAL_BINS]) {
    Fft256ForwardNeon(packed, spectrum);
    Split(spectrum);
}

#endif
