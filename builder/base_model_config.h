// The language folder of a built model: its config text, and writing the
// folder (model and config, each through a temporary name and a rename).
#ifndef KXVEDRA_BUILDER_BASE_MODEL_CONFIG_H
#define KXVEDRA_BUILDER_BASE_MODEL_CONFIG_H

#include <cstdint>
#include <string>

#include "builder/build_model.h"

namespace kxbuild {

// FORMAT_VERSION, MODEL_VERSION, MODEL_NAME, the four levels, one KeywordId /
// KeywordIDStr pair, and comment lines (ignored by the parser) stating which
// levels give which calibrated false-alarm rates (with CalibrationWarning's
// text when the calibration audio is short).
std::string BaseModelConfigText(const BuiltModel& model, uint32_t model_version);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_BASE_MODEL_CONFIG_H
