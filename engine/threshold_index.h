// The row of a threshold table a sensitivity selects, for keywords and user
// entries alike: sensitivity * levels / 100, kept inside the table (a
// sensitivity above 99 must not leave it).
#ifndef KXVEDRA_ENGINE_THRESHOLD_INDEX_H
#define KXVEDRA_ENGINE_THRESHOLD_INDEX_H

#include <cstdint>

// Index 0..levels - 1 for `levels` >= 1; no sensitivities (nullptr) select 0.
inline int16_t SensitivityThresholdIndex(const uint8_t* sensitivities, uint32_t i, int32_t levels) {
    int32_t index = sensitivities != nullptr ? int32_t{sensitivities[i]} * levels / 100 : 0;
    if (index > levels - 1) index = levels - 1;
    return static_cast<int16_t>(index < 0 ? 0 : index);
}

#endif
