// Handle lifetime, name and index reads, and pair lookups.
#include "model/sound_model_handle.h"

#include <cstdlib>
#include <cstring>

SoundModelHandle* SoundModelHandleCreate() {
    // Zeroed memory is what makes the handle an empty model: its counts and held_lengths start at
    // 0, so the range checks below turn down every index before an array is touched.
    void* raw = std::calloc(1, sizeof(SoundModelHandle));
    if (raw == nullptr) return nullptr;
    auto* handle = static_cast<SoundModelHandle*>(raw);
    handle->format_version = kSoundModelCurrentVersion;
    // calloc runs no initialisers, so the arena receives its default value by assignment.
    handle->arena = ModelArena{};
    return handle;
}

void SoundModelHandleDestroy(SoundModelHandle* handle) {
    if (handle == nullptr) return;
    // The arena lives inside the handle, so its blocks have to be released before the handle's own
    // memory goes.
    ModelArenaRelease(&handle->arena);
    std::free(handle);
}

namespace {

// Guards the union: view.v5 may be read only after this returns true. A null handle also gives
// false, so callers without a null test of their own report it as another version.
bool IsV5(const SoundModelHandle* handle) {
    return handle != nullptr && handle->format_version == kSoundModelCurrentVersion;
}

// Copies name `index` of a name area into a 200-byte buffer; the copy is
// always terminated inside the buffer.
void CopyName(const char* area, const uint16_t* lengths, uint32_t index, char name[kNameBufferSize]) {
    const uint32_t offset = SoundModelNameOffset(lengths, index);
    const uint32_t length = lengths[index];  // with its zero
    // The stored length counts the zero: "abc" is stored as 4 and copies 3 characters. Length 0
    // becomes an empty name instead of wrapping below zero.
    uint32_t chars = length == 0 ? 0 : length - 1;
    // A stored length of 250 would copy 249 characters; the cut to 199 keeps name[199] free for
    // the zero.
    if (chars > kMaxNameLength) chars = kMaxNameLength;
    std::memcpy(name, area + offset, chars);
    name[chars] = 0;
}

// Shared by the keyword and user reads; `users` selects the count, the lengths and the name area
// together. The index is tested before the buffer, so a bad index with a null buffer gives
// IndexOutOfRange.
ModelStatus ReadName(const SoundModelHandle* handle, int32_t index, char name[kNameBufferSize], bool users) {
    if (handle == nullptr) return ModelStatus::MissingArgument;
    if (!IsV5(handle)) {
        // Range and buffer are checked first; for another version the counts
        // are unknown, so only the buffer can be.
        if (name == nullptr) return ModelStatus::MissingArgument;
        return ModelStatus::NeedsVersion5;
    }
    const SoundModelView& v = handle->view.v5;
    const int32_t count = users ? v.info.user_count : v.info.keyword_count;
    if (index < 0 || index >= count) return ModelStatus::IndexOutOfRange;
    if (name == nullptr) return ModelStatus::MissingArgument;
    // A count raised ahead of its name list (in the middle of an edit) must
    // not make the read leave the arrays held.
    const uint16_t* lengths = users ? v.users.name_lengths : v.keywords.name_lengths;
    const uint32_t held_names = handle->held_lengths[users ? kHeldUserNameLengths : kHeldKeywordNameLengths];
    const uint32_t held_area =
        handle->held_lengths[ModelFieldHeldSlot(users ? ModelFieldId::UserNames : ModelFieldId::KeywordNames)];
    // The order matters: the first test proves that lengths[index] exists before the second one
    // reads it. The name's end may equal the held area but not pass it.
    if (uint32_t(index) >= held_names || SoundModelNameOffset(lengths, uint32_t(index)) + lengths[index] > held_area)
        return ModelStatus::IndexOutOfRange;
    if (users)
        CopyName(v.users.user_names, v.users.name_lengths, uint32_t(index), name);
    else
        CopyName(v.keywords.keyword_names, v.keywords.name_lengths, uint32_t(index), name);
    return ModelStatus::Ok;
}

ModelStatus FindName(const SoundModelHandle* handle, const char* name, int32_t* index, bool users) {
    // Set before the other checks, so each failure leaves -1 behind, even when the caller ignores
    // the status.
    if (index != nullptr) *index = -1;
    if (name == nullptr || index == nullptr) return ModelStatus::MissingArgument;
    if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
    const SoundModelView& v = handle->view.v5;
    const int32_t count = users ? v.info.user_count : v.info.keyword_count;
    char stored[kNameBufferSize];
    for (int32_t i = 0; i < count; ++i) {
        ReadName(handle, i, stored, users);
        if (std::strcmp(stored, name) == 0) {
            *index = i;
            return ModelStatus::Ok;
        }
    }
    return users ? ModelStatus::UserNotFound : ModelStatus::KeywordNotFound;
}

}  // namespace

ModelStatus SoundModelKeywordName(const SoundModelHandle* handle, int32_t index, char name[kNameBufferSize]) {
    return ReadName(handle, index, name, false);
}

ModelStatus SoundModelUserName(const SoundModelHandle* handle, int32_t index, char name[kNameBufferSize]) {
    return ReadName(handle, index, name, true);
}

ModelStatus SoundModelKeywordIndex(const SoundModelHandle* handle, const char* name, int32_t* index) {
    return FindName(handle, name, index, false);
}

ModelStatus SoundModelUserIndex(const SoundModelHandle* handle, const char* name, int32_t* index) {
    return FindName(handle, name, index, true);
}

// user_presence has one row per user and one column per keyword. With 3 keywords and the rows 1 0
// 1 and 0 1 1, user 1 and keyword 2 select entry 5; entries 0, 2 and 4 before it are ones, so the
// ordinal is 3.
ModelStatus SoundModelPairOrdinal(const SoundModelHandle* handle, int32_t keyword, int32_t user, int32_t* ordinal) {
    if (ordinal != nullptr) *ordinal = -1;
    if (!IsV5(handle)) return ModelStatus::NeedsVersion5;
    const SoundModelView& v = handle->view.v5;
    const int32_t n = v.info.keyword_count;
    if (keyword < 0 || keyword >= n || user < 0 || user >= int32_t(v.info.user_count))
        return ModelStatus::IndexOutOfRange;
    // Multiplied as unsigned because two 16-bit counts can give a product beyond int32_t.
    const uint32_t entry = uint32_t(user) * uint32_t(n) + uint32_t(keyword);
    if (entry >= handle->held_lengths[ModelFieldHeldSlot(ModelFieldId::UserPresence)])
        return ModelStatus::IndexOutOfRange;
    // An untrained pair has to stop here: the count below would yield the ordinal of the next
    // trained pair.
    if (v.users.user_presence[entry] == 0) return ModelStatus::PairNotTrained;
    int32_t ones = 0;
    for (uint32_t i = 0; i < entry; ++i) ones += v.users.user_presence[i] != 0 ? 1 : 0;
    if (ordinal != nullptr) *ordinal = ones;
    return ModelStatus::Ok;
}

// Finds the same entry as SoundModelPairOrdinal but skips the count. Compare the result with 1,
// since -1 is also true in a plain condition.
int32_t SoundModelPairTrained(const SoundModelHandle* handle, int32_t keyword, int32_t user) {
    if (!IsV5(handle)) return -1;
    const SoundModelView& v = handle->view.v5;
    const int32_t n = v.info.keyword_count;
    if (keyword < 0 || keyword >= n || user < 0 || user >= int32_t(v.info.user_count)) return -1;
    const uint32_t entry = uint32_t(user) * uint32_t(n) + uint32_t(keyword);
    if (entry >= handle->held_lengths[ModelFieldHeldSlot(ModelFieldId::UserPresence)]) return -1;
    return v.users.user_presence[entry] != 0 ? 1 : 0;
}

int32_t SoundModelGmmOrdinal(const SoundModelHandle* handle, int32_t row, int32_t keyword) {
    if (!IsV5(handle)) return -1;
    const SoundModelView& v = handle->view.v5;
    const int32_t n = v.info.keyword_count;
    // row may equal user_count, which is the background row after the user rows. With 2 users and
    // 3 keywords, the background entry of keyword 1 is 2 * 3 + 1 = 7.
    if (keyword < 0 || keyword >= n || row < 0 || row > int32_t(v.info.user_count)) return -1;
    const uint32_t entry = uint32_t(row) * uint32_t(n) + uint32_t(keyword);
    if (entry >= handle->held_lengths[ModelFieldHeldSlot(ModelFieldId::GmmPresence)]) return -1;
    if (v.users.gmm_presence[entry] == 0) return -1;
    int32_t ones = 0;
    // The count starts at entry 0, so a background ordinal includes the ones of all user rows.
    for (uint32_t i = 0; i < entry; ++i) ones += v.users.gmm_presence[i] != 0 ? 1 : 0;
    return ones;
}
