/* Log, DCT, lifter and energy term of the front end. */
#include "engine/mel_cepstrum.h"

#include <bit>

#include "engine/fixed_point.h"

const int16_t kMelDctQ15[MEL_CEPSTRA][MEL_CHANNELS] = {
    {9854, 9654, 9256, 8671, 7909, 6986, 5920, 4734, 3452, 2100, 704, -704, -2100, -3452, -4734, -5920, -6986, -7909, -8671, -9256, -9654, -9854},
    {9779, 8987, 7466, 5341, 2783, 0, -2783, -5341, -7466, -8987, -9779, -9779, -8987, -7466, -5341, -2783, 0, 2783, 5341, 7466, 8987, 9779},
    {9654, 7909, 4734, 704, -3452, -6986, -9256, -9854, -8671, -5920, -2100, 2100, 5920, 8671, 9854, 9256, 6986, 3452, -704, -4734, -7909, -9654},
    {9479, 6469, 1406, -4104, -8311, -9879, -8311, -4104, 1406, 6469, 9479, 9479, 6469, 1406, -4104, -8311, -9879, -8311, -4104, 1406, 6469, 9479},
    {9256, 4734, -2100, -7909, -9854, -6986, -704, 5920, 9654, 8671, 3452, -3452, -8671, -9654, -5920, 704, 6986, 9854, 7909, 2100, -4734, -9256},
    {8987, 2783, -5341, -9779, -7466, 0, 7466, 9779, 5341, -2783, -8987, -8987, -2783, 5341, 9779, 7466, 0, -7466, -9779, -5341, 2783, 8987},
    {8671, 704, -7909, -9256, -2100, 6986, 9654, 3452, -5920, -9854, -4734, 4734, 9854, 5920, -3452, -9654, -6986, 2100, 9256, 7909, -704, -8671},
    {8311, -1406, -9479, -6469, 4104, 9879, 4104, -6469, -9479, -1406, 8311, 8311, -1406, -9479, -6469, 4104, 9879, 4104, -6469, -9479, -1406, 8311},
    {7909, -3452, -9854, -2100, 8671, 6986, -4734, -9654, -704, 9256, 5920, -5920, -9256, 704, 9654, 4734, -6986, -8671, 2100, 9854, 3452, -7909},
    {7466, -5341, -8987, 2783, 9779, 0, -9779, -2783, 8987, 5341, -7466, -7466, 5341, 8987, -2783, -9779, 0, 9779, 2783, -8987, -5341, 7466},
    {6986, -6986, -6986, 6986, 6986, -6986, -6986, 6986, 6986, -6986, -6986, 6986, 6986, -6986, -6986, 6986, 6986, -6986, -6986, 6986, 6986, -6986},
    {6469, -8311, -4104, 9479, 1406, -9879, 1406, 9479, -4104, -8311, 6469, 6469, -8311, -4104, 9479, 1406, -9879, 1406, 9479, -4104, -8311, 6469},
};

const int16_t kMelLifterQ11[MEL_CEPSTRA] = {
    5254, 8394, 11406, 14227, 16800, 19073, 20999, 22540, 23663, 24346, 24576, 24346,
};

namespace {

constexpr int16_t kEnergyScaleQ13 = 9880; /* 32768 * sqrt(2 / 22), rounded */
constexpr int32_t kLogFloor = 128;        /* sums below this are silence: log 0 */

} // namespace

/* fx::log_q(F, 24, 20, 11356) with its steps fixed for these parameters, bit
 * for bit (checked over every F from 128 up): for F >= 128, d = norm_l(F) is
 * at most 23, the mantissa F << (d - 1) lies in 2^29..2^30 - 1, and no
 * saturating step of the polynomial can act. The exponent term, L_shl of
 * Mpy_32_16(E << n, ln 2) by 12 - n with n = norm_l(E) >= 26, is
 * floor((E 2^n ln2 + 2^14) / 2^(n + 3)) = (E * 11356) >> 3, since the
 * rounding constant is below 2^(n - 3). */
int32_t MelLogEnergy(int32_t filterbank_sum)
{
    if (filterbank_sum < kLogFloor)
        return 0;
    const int d = std::countl_zero(static_cast<uint32_t>(filterbank_sum)) - 1;
    const int32_t exponent = 23 - d;
    const int64_t m = d > 0 ? int64_t{filterbank_sum} << (d - 1) : filterbank_sum >> 1;
    const int64_t r = (m + 32768) >> 16;
    int64_t h = ((m * 6030 + 16384) >> 15) - 627477998;
    h = 4 * ((h * r + 16384) >> 15) + 1728033536;
    h = 4 * ((h * r + 16384) >> 15) - 1199351058;
    h = (h * 11356 + 16384) >> 15;
    h = (h + 65536) >> 17;
    return static_cast<int32_t>(h) + ((exponent * 11356) >> 3); /* 0..34068 */
}

/* L = MelLogEnergy(F) lies in 0..34068 for every F (checked over all of
 * them), and |D| <= 9879, so each DCT term (L * D) >> 18 lies within
 * -1284..1283 and the 22 terms of a cepstrum stay within 28248 in
 * magnitude: the saturations of the defined sum (sat32 and sat16 of each
 * term, the saturating 16-bit additions) never act, and plain 32-bit
 * arithmetic gives the same value. Likewise each energy share L >> 5 is at
 * most 1064, so their 16-bit sum never wraps. The lifter's product can pass
 * 16 bits and keeps its saturation. */
void MelCepstrumCompute(const int32_t filterbank[MEL_CHANNELS], int16_t statics[FEATURE_STATIC_COUNT])
{
    int32_t log_q11[MEL_CHANNELS];
    int32_t energy_sum = 0; /* Q6 */
    for (int m = 0; m < MEL_CHANNELS; ++m) {
        log_q11[m] = MelLogEnergy(filterbank[m]);
        energy_sum += log_q11[m] >> 5;
    }
    for (int n = 0; n < MEL_CEPSTRA; ++n) {
        int32_t c_q8 = 0;
        for (int m = 0; m < MEL_CHANNELS; ++m)
            c_q8 += (log_q11[m] * kMelDctQ15[n][m]) >> 18; /* Q11 x Q15 >> 18 = Q8 */
        statics[n] = fx::saturate((c_q8 * kMelLifterQ11[n]) >> 11); /* |c| * 24576 < 2^30 */
    }
    /* S (Q6) * 9880 >> 13 = 4 * sqrt(2/22) * S: the zeroth DCT term sqrt(2/22) * sum of
     * ln F, in Q8 like the cepstra */
    statics[MEL_CEPSTRA] = fx::saturate((energy_sum * kEnergyScaleQ13) >> 13);
}
