// Small helpers for the model operation tests: decoded handles that own
// their blob, writing a handle back to bytes, running a library size /
// producing pair, and a few ready-made model descriptions.
#ifndef KXVEDRA_TESTS_MODEL_OPS_MODEL_OPS_FIXTURES_H
#define KXVEDRA_TESTS_MODEL_OPS_MODEL_OPS_FIXTURES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/sound_model_handle.h"
#include "sml/sml.h"
#include "tests/support/model_builder.h"

namespace kxtest {

using Blob = std::vector<uint8_t>;

// A decoded model with the blob its view points into.
struct DecodedModel {
    Blob blob;
    SoundModelHandle* handle = nullptr;

    explicit DecodedModel(Blob bytes);
    ~DecodedModel();
    DecodedModel(const DecodedModel&) = delete;
    DecodedModel& operator=(const DecodedModel&) = delete;

    const SoundModelView& view() const { return handle->view.v5; }
    // The model as written now.
    Blob Write() const;
};

// A fresh, empty handle released at scope end.
struct FreshHandle {
    SoundModelHandle* handle = SoundModelHandleCreate();
    ~FreshHandle() { SoundModelHandleDestroy(handle); }
    Blob Write() const;
};

// Entries of a u16 array of the view as a vector.
std::vector<uint16_t> Entries(const uint16_t* values, size_t count);
std::vector<uint16_t> GmmIndex(const DecodedModel& m);
std::vector<uint16_t> PairUserGmm(const DecodedModel& m);

inline SmlModelBlob BlobOf(Blob& bytes) { return SmlModelBlob{bytes.data(), uint32_t(bytes.size())}; }

// The library's size call then its producing call into a buffer of exactly
// that size. On success *result holds the produced model.
SmlStatus StripModel(Blob model, Blob* result);
SmlStatus DeleteFromModel(Blob model, const char* keyword, const char* user, Blob* result);
SmlStatus MergeModels(std::vector<Blob> models, Blob* result);

// A keyword with `states` acoustic states in a chain; its records take
// predecessor lists (two predecessors each from the third record on) when
// `lists` is set.
KeywordSpec ChainKeyword(const std::string& name, int states, bool lists = false);

}  // namespace kxtest

#endif
