/*
 * Turns a trained model into bytes and back through the same Field walk, once over a writer and
 * once over a reader.
 */
#include "tests/support/trained_model_file.h"

#include "tests/support/byte_fields.h"
#include "tests/support/training_fields.h"

namespace kxtest {

std::vector<uint8_t> TrainedModelBytes(const kxbuild::TrainedModel& model) {
    ByteWriter writer;
    Field(writer, model);
    return writer.bytes();
}

std::optional<kxbuild::TrainedModel> TrainedModelFromBytes(const uint8_t* data, size_t size) {
    ByteReader reader(data, size);
    kxbuild::TrainedModel model;
    Field(reader, model);
    // The walk's outcome is asked of the reader afterwards, before the model is handed out.
    if (!reader.Complete()) return std::nullopt;
    return model;
}

}  // namespace kxtest
