// Handle lifetime, name and index reads, and pair lookups.
#include "model/sound_model_handle.h"

#include <cstdlib>
#include <cstring>

SoundModelHandle* sound_model_handle_create() {
    void* raw = std::calloc(1, sizeof(SoundModelHandle));
    if (raw == nullptr) return nullptr;
    auto* handle = static_cast<SoundModelHandle*>(raw);
    handle->format_version = kSoundModelCurrentVersion;
    handle->arena = ModelArena{};
    return handle;
}

void sound_model_handle_destroy(SoundModelHandle* handle) {
    if (handle == nullptr) return;
    model_arena_release(&handle->arena);
    std::free(handle);
}

namespace {

bool is_v5(const SoundModelHandle* handle) {
    return handle != nullptr && handle->format_version == kSoundModelCurrentVersion;
}

// Copies name `index` of a name area into a 200-byte buffer; the copy is
// always terminated inside the buffer.
void copy_name(const char* area, const uint16_t* lengths, uint32_t index, char name[kNameBufferSize]) {
    const uint32_t offset = sound_model_name_offset(lengths, index);
    const uint32_t length = lengths[index];  // with its zero
    uint32_t chars = length == 0 ? 0 : length - 1;
    if (chars > kMaxNameLength) chars = kMaxNameLength;
    std::memcpy(name, area + offset, chars);
    name[chars] = 0;
}

ModelStatus read_name(const SoundModelHandle* handle, int32_t index, char name[kNameBufferSize], bool users) {
    if (handle == nullptr) return ModelStatus::MissingArgument;
    if (!is_v5(handle)) {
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
        handle->held_lengths[model_field_held_slot(users ? ModelFieldId::UserNames : ModelFieldId::KeywordNames)];
    if (uint32_t(index) >= held_names ||
        sound_model_name_offset(lengths, uint32_t(index)) + lengths[index] > held_area)
        return ModelStatus::IndexOutOfRange;
    if (users)
        copy_name(v.users.user_names, v.users.name_lengths, uint32_t(index), name);
    else
        copy_name(v.keywords.keyword_names, v.keywords.name_lengths, uint32_t(index), name);
    return ModelStatus::Ok;
}

ModelStatus find_name(const SoundModelHandle* handle, const char* name, int32_t* index, bool users) {
    if (index != nullptr) *index = -1;
    if (name == nullptr || index == nullptr) return ModelStatus::MissingArgument;
    if (!is_v5(handle)) return ModelStatus::NeedsVersion5;
    const SoundModelView& v = handle->view.v5;
    const int32_t count = users ? v.info.user_count : v.info.keyword_count;
    char stored[kNameBufferSize];
    for (int32_t i = 0; i < count; ++i) {
        read_name(handle, i, stored, users);
        if (std::strcmp(stored, name) == 0) {
            *index = i;
            return ModelStatus::Ok;
        }
    }
    return users ? ModelStatus::UserNotFound : ModelStatus::KeywordNotFound;
}

}  // namespace

ModelStatus sound_model_keyword_name(const SoundModelHandle* handle, int32_t index, char name[kNameBufferSize]) {
    return read_name(handle, index, name, false);
}

ModelStatus sound_model_user_name(const SoundModelHandle* handle, int32_t index, char name[kNameBufferSize]) {
    return read_name(handle, index, name, true);
}

ModelStatus sound_model_keyword_index(const SoundModelHandle* handle, const char* name, int32_t* index) {
    return find_name(handle, name, index, false);
}

ModelStatus sound_model_user_index(const SoundModelHandle* handle, const char* name, int32_t* index) {
    return find_name(handle, name, index, true);
}

ModelStatus sound_model_pair_ordinal(const SoundModelHandle* handle, int32_t keyword, int32_t user, int32_t* ordinal) {
    if (ordinal != nullptr) *ordinal = -1;
    if (!is_v5(handle)) return ModelStatus::NeedsVersion5;
    const SoundModelView& v = handle->view.v5;
    const int32_t n = v.info.keyword_count;
    if (keyword < 0 || keyword >= n || user < 0 || user >= int32_t(v.info.user_count))
        return ModelStatus::IndexOutOfRange;
    const uint32_t entry = uint32_t(user) * uint32_t(n) + uint32_t(keyword);
    if (entry >= handle->held_lengths[model_field_held_slot(ModelFieldId::UserPresence)])
        return ModelStatus::IndexOutOfRange;
    if (v.users.user_presence[entry] == 0) return ModelStatus::PairNotTrained;
    int32_t ones = 0;
    for (uint32_t i = 0; i < entry; ++i) ones += v.users.user_presence[i] != 0 ? 1 : 0;
    if (ordinal != nullptr) *ordinal = ones;
    return ModelStatus::Ok;
}

int32_t sound_model_pair_trained(const SoundModelHandle* handle, int32_t keyword, int32_t user) {
    if (!is_v5(handle)) return -1;
    const SoundModelView& v = handle->view.v5;
    const int32_t n = v.info.keyword_count;
    if (keyword < 0 || keyword >= n || user < 0 || user >= int32_t(v.info.user_count)) return -1;
    const uint32_t entry = uint32_t(user) * uint32_t(n) + uint32_t(keyword);
    if (entry >= handle->held_lengths[model_field_held_slot(ModelFieldId::UserPresence)]) return -1;
    return v.users.user_presence[entry] != 0 ? 1 : 0;
}

int32_t sound_model_gmm_ordinal(const SoundModelHandle* handle, int32_t row, int32_t keyword) {
    if (!is_v5(handle)) return -1;
    const SoundModelView& v = handle->view.v5;
    const int32_t n = v.info.keyword_count;
    if (keyword < 0 || keyword >= n || row < 0 || row > int32_t(v.info.user_count)) return -1;
    const uint32_t entry = uint32_t(row) * uint32_t(n) + uint32_t(keyword);
    if (entry >= handle->held_lengths[model_field_held_slot(ModelFieldId::GmmPresence)]) return -1;
    if (v.users.gmm_presence[entry] == 0) return -1;
    int32_t ones = 0;
    for (uint32_t i = 0; i < entry; ++i) ones += v.users.gmm_presence[i] != 0 ? 1 : 0;
    return ones;
}
