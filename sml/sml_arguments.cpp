/*
 * Moves model bytes between caller blobs and SoundModel objects: one function parses a blob in,
 * the other two copy a result out and demand an exact size match before they touch the caller's
 * buffer.
 */
#include "sml/sml_arguments.h"

#include <cstring>
#include <vector>

SmlStatus sml_parse_blob(SoundModel& model, const SmlModelBlob* blob) {
    if (!sml_blob_usable(blob)) return SML_STATUS_BAD_ARGUMENT;
    return model.Parse(blob->data, blob->size);
}

SmlStatus sml_deliver_model(SoundModel& model, SmlModelBlob* out) {
    if (out == nullptr || out->data == nullptr) return SML_STATUS_BAD_ARGUMENT;
    const uint32_t size = model.WrittenSize();
    if (out->size != size) return SML_STATUS_FAILURE;
    // Written to a scratch buffer first, so that a refused write leaves the
    // caller's buffer untouched.
    std::vector<uint8_t> scratch(size);
    const SmlStatus status = model.Write(scratch.data(), size);
    if (status != SML_STATUS_SUCCESS) return status;
    std::memcpy(out->data, scratch.data(), size);
    return SML_STATUS_SUCCESS;
}

SmlStatus sml_deliver_bytes(const uint8_t* bytes, uint32_t size, SmlModelBlob* out) {
    if (out == nullptr || out->data == nullptr) return SML_STATUS_BAD_ARGUMENT;
    if (out->size != size) return SML_STATUS_FAILURE;
    // memcpy needs valid pointers even for a length of zero, so an empty result skips the call.
    if (size != 0) std::memcpy(out->data, bytes, size);
    return SML_STATUS_SUCCESS;
}
