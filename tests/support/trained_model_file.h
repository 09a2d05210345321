// A trained keyword model (everything kxbuild::TrainKeyword returns) as
// bytes and back, bit for bit: the payload of a trained-model cache entry.
// Every member of every structure is written (the walks bind them all, so a
// member added to the builder's structures fails to compile here until it
// is written too).
#ifndef KXVEDRA_TESTS_SUPPORT_TRAINED_MODEL_FILE_H
#define KXVEDRA_TESTS_SUPPORT_TRAINED_MODEL_FILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "builder/keyword_training.h"

namespace kxtest {

std::vector<uint8_t> TrainedModelBytes(const kxbuild::TrainedModel& model);

// The model back; nothing when the bytes are not exactly one model.
std::optional<kxbuild::TrainedModel> TrainedModelFromBytes(const uint8_t* data, size_t size);

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_TRAINED_MODEL_FILE_H
