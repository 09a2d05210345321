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

inline bool IsV5(const SoundModelHandle* handle) {
    return handle != nullptr && handle->format_version == kSoundModelCurrentVersion;
}

// True when a count or a sum of counts still fits the format's 16 bits.
inline bool FitsU16(uint64_t value) { return value <= kMaxCountSum; }

// `count` elements at `first` as a vector (empty for a null pointer).
template <typename T>
std::vector<T> ToVector(const T* first, uint64_t count) {
    if (first == nullptr || count == 0) return {};
    return std::vector<T>(first, first + count);
}

// Replaces an array field with the vector's elements.
template <typename T>
ModelStatus SetArray(SoundModelHandle* handle, ModelFieldId id, const std::vector<T>& values) {
    return SoundModelSetArray(handle, id, values.empty() ? nullptr : values.data(),
                              static_cast<uint32_t>(values.size()));
}

inline ModelStatus SetScalar(SoundModelHandle* handle, ModelFieldId id, uint64_t value) {
    return SoundModelSetScalar(handle, id, value);
}

// A run of field writes that stops at the first failure: once a write fails
// the later ones are skipped and Status() stays that failure. Chained calls
// run in the order written, each one's arguments evaluated after the write
// before it; arguments of a skipped write are still evaluated, so they must
// have no effect of their own.
class FieldWriter {
public:
    explicit FieldWriter(SoundModelHandle* handle) : handle_(handle) {}

    template <typename T>
    FieldWriter& Array(ModelFieldId id, const std::vector<T>& values) {
        if (status_ == ModelStatus::Ok) status_ = SetArray(handle_, id, values);
        return *this;
    }
    FieldWriter& Scalar(ModelFieldId id, uint64_t value) {
        if (status_ == ModelStatus::Ok) status_ = SetScalar(handle_, id, value);
        return *this;
    }
    ModelStatus Status() const { return status_; }

private:
    SoundModelHandle* handle_;
    ModelStatus status_ = ModelStatus::Ok;
};

// The exact bytes of a name list (names with their terminators, no fill).
inline std::vector<char> NameList(const SoundModelHandle* handle, bool users) {
    const void* elements = nullptr;
    uint32_t count = 0;
    if (SoundModelGetArray(handle, users ? ModelFieldId::UserNames : ModelFieldId::KeywordNames, &elements, &count) !=
        ModelStatus::Ok)
        return {};
    return ToVector(static_cast<const char*>(elements), count);
}

// Byte range [offset, offset + length) of name `index` inside a name list.
struct NameSpan {
    uint32_t offset;
    uint32_t length;  // with the terminating zero
};
inline NameSpan NameSpanOf(const uint16_t* name_lengths, uint32_t index) {
    return {SoundModelNameOffset(name_lengths, index), name_lengths[index]};
}

// Number of non-zero entries in values[0 .. index).
inline uint32_t OnesBefore(const uint16_t* values, uint32_t index) {
    uint32_t ones = 0;
    for (uint32_t i = 0; i < index; ++i) ones += values[i] != 0 ? 1u : 0u;
    return ones;
}

// Bit of keyword k in no_user_training_mask (tested as k mod 64).
inline bool KeywordBound(const SoundModelView& v, uint32_t keyword) {
    return ((v.keywords.no_user_training_mask >> (keyword % 64u)) & 1u) != 0;
}

// The validator's mixture rules (model/sound_model_validator.h) for the
// operations on pairs, which may be handed a handle that was edited after
// its parse: every pair_user_gmm and gmm_index entry names an existing
// mixture and the pair rows of gmm_presence mirror
// user_presence (so a pair's ordinal also selects its second mixture).
// Failure when the model breaks a rule; such a model cannot be edited
// consistently.
ModelStatus CheckMixtureReferences(const SoundModelHandle* handle);

// Failure when the model cannot be written as it is held: an array whose
// length does not fit its counts, or a body over the format's 1,000,000
// bytes (which would not decode). Every operation ends with this check, so
// that what it accepts can always be written.
ModelStatus CheckWrittenSize(const SoundModelHandle* handle);

// Runs an operation body; memory exhaustion inside a working vector
// becomes Failure, so no exception leaves the model layer.
template <typename Body>
ModelStatus Guarded(Body&& body) noexcept {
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
