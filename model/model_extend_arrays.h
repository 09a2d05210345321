// Small array helpers shared by the model operations (extend, delete, strip,
// merge): reading the arrays of a version-5 view into working vectors,
// handing them back through the field set operations, and the checks that
// every operation makes before it follows a stored index.
#ifndef KXVEDRA_MODEL_MODEL_EXTEND_ARRAYS_H
#define KXVEDRA_MODEL_MODEL_EXTEND_ARRAYS_H

#include <cstdint>
#include <new>
#include <vector>

#include "model/model_field.h"
#include "model/model_status.h"
#include "model/sound_model_format.h"
#include "model/sound_model_handle.h"
#include "model/sound_model_view.h"

namespace model_ops {

inline bool is_v5(const SoundModelHandle* handle) {
    return handle != nullptr && handle->format_version == kSoundModelCurrentVersion;
}

// True when a count or a sum of counts still fits the format's 16 bits.
inline bool fits_u16(uint64_t value) { return value <= kMaxCountSum; }

// `count` elements at `first` as a vector (empty for a null pointer).
template <typename T>
std::vector<T> to_vector(const T* first, uint64_t count) {
    if (first == nullptr || count == 0) return {};
    return std::vector<T>(first, first + count);
}

// Replaces an array field with the vector's elements.
template <typename T>
ModelStatus set_array(SoundModelHandle* handle, ModelFieldId id, const std::vector<T>& values) {
    return sound_model_set_array(handle, id, values.empty() ? nullptr : values.data(),
                                 static_cast<uint32_t>(values.size()));
}

inline ModelStatus set_scalar(SoundModelHandle* handle, ModelFieldId id, uint64_t value) {
    return sound_model_set_scalar(handle, id, value);
}

// A run of field writes that stops at the first failure: once a write fails
// the later ones are skipped and status() stays that failure. Chained calls
// run in the order written, each one's arguments evaluated after the write
// before it; arguments of a skipped write are still evaluated, so they must
// have no effect of their own.
class FieldWriter {
public:
    explicit FieldWriter(SoundModelHandle* handle) : handle_(handle) {}

    template <typename T>
    FieldWriter& array(ModelFieldId id, const std::vector<T>& values) {
        if (status_ == ModelStatus::Ok) status_ = set_array(handle_, id, values);
        return *this;
    }
    FieldWriter& scalar(ModelFieldId id, uint64_t value) {
        if (status_ == ModelStatus::Ok) status_ = set_scalar(handle_, id, value);
        return *this;
    }
    ModelStatus status() const { return status_; }

private:
    SoundModelHandle* handle_;
    ModelStatus status_ = ModelStatus::Ok;
};

// The exact bytes of a name list (names with their terminators, no fill).
inline std::vector<char> name_list(const SoundModelHandle* handle, bool users) {
    const void* elements = nullptr;
    uint32_t count = 0;
    if (sound_model_get_array(handle, users ? ModelFieldId::UserNames : ModelFieldId::KeywordNames, &elements,
                              &count) != ModelStatus::Ok)
        return {};
    return to_vector(static_cast<const char*>(elements), count);
}

// Byte range [offset, offset + length) of name `index` inside a name list.
struct NameSpan {
    uint32_t offset;
    uint32_t length;  // with the terminating zero
};
inline NameSpan name_span(const uint16_t* name_lengths, uint32_t index) {
    return {sound_model_name_offset(name_lengths, index), name_lengths[index]};
}

// Number of non-zero entries in values[0 .. index).
inline uint32_t ones_before(const uint16_t* values, uint32_t index) {
    uint32_t ones = 0;
    for (uint32_t i = 0; i < index; ++i) ones += values[i] != 0 ? 1u : 0u;
    return ones;
}

// Bit of keyword k in no_user_training_mask (tested as k mod 64).
inline bool keyword_bound(const SoundModelView& v, uint32_t keyword) {
    return ((v.keywords.no_user_training_mask >> (keyword % 64u)) & 1u) != 0;
}

// The validator's mixture rules (model/sound_model_validator.h) for the
// operations on pairs, which may be handed a handle that was edited after
// its parse: every pair_user_gmm and gmm_index entry names an existing
// mixture and the pair rows of gmm_presence mirror
// user_presence (so a pair's ordinal also selects its second mixture).
// Failure when the model breaks a rule; such a model cannot be edited
// consistently.
ModelStatus check_mixture_references(const SoundModelHandle* handle);

// Failure when the model cannot be written as it is held: an array whose
// length does not fit its counts, or a body over the format's 1,000,000
// bytes (which would not decode). Every operation ends with this check, so
// that what it accepts can always be written.
ModelStatus check_written_size(const SoundModelHandle* handle);

// Runs an operation body; memory exhaustion inside a working vector
// becomes Failure, so no exception leaves the model layer.
template <typename Body>
ModelStatus guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ModelStatus::Failure;
    } catch (...) {
        return ModelStatus::Failure;
    }
}

}  // namespace model_ops

#endif
