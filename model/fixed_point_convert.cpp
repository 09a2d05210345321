// Real value -> stored fixed point of the mixture and threshold fields.
#include <cmath>
#include <cstdint>

#include "model/sound_model_format.h"

// x * scale, plus 0.5 (non-negative) or -0.5 (negative), saturated to the
// field's range, truncated toward zero. NaN stores as 0.
static double ScaledRounded(double value, double scale) {
    double x = value * scale;
    if (std::isnan(x)) return 0.0;
    return x >= 0.0 ? x + 0.5 : x - 0.5;
}

int32_t FixedFromRealI32(double value, double scale) {
    double x = ScaledRounded(value, scale);
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return int32_t(x);  // truncation toward zero
}

int16_t FixedFromRealI16(double value, double scale) {
    double x = ScaledRounded(value, scale);
    if (x >= 32767.0) return INT16_MAX;
    if (x <= -32768.0) return INT16_MIN;
    return int16_t(x);
}
