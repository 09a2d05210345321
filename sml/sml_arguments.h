// Shared pieces of the library functions: the argument checks that every
// function makes, parsing a caller blob, handing a produced model to the
// caller's buffer, and the guard that keeps exceptions from crossing the
// library's C surface.
#ifndef KXVEDRA_SML_SML_ARGUMENTS_H
#define KXVEDRA_SML_SML_ARGUMENTS_H

#include <cstdint>
#include <new>

#include "model/sound_model.h"
#include "sml/sml.h"

// A blob is usable when the record, its data and a non-zero size are there.
inline bool sml_blob_usable(const SmlModelBlob* blob) {
    return blob != nullptr && blob->data != nullptr && blob->size != 0;
}

// Parses a usable caller blob into `model`; the parse status (0, 1, 2, 6).
SmlStatus sml_parse_blob(SoundModel& model, const SmlModelBlob* blob);

// Writes `model` into out->data when out->size equals its written size;
// SML_STATUS_FAILURE, with the buffer untouched, when it does not.
SmlStatus sml_deliver_model(SoundModel& model, SmlModelBlob* out);

// Copies `size` result bytes into out->data when out->size equals `size`;
// SML_STATUS_FAILURE, with the buffer untouched, when it does not.
SmlStatus sml_deliver_bytes(const uint8_t* bytes, uint32_t size, SmlModelBlob* out);

// Runs a library function's body; memory exhaustion (or any exception a
// standard container raises) becomes SML_STATUS_FAILURE.
template <typename Body>
SmlStatus sml_guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return SML_STATUS_FAILURE;
    } catch (...) {
        return SML_STATUS_FAILURE;
    }
}

#endif
