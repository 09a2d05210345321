/*
 * Duplicates a version-5 model into another handle, piece by piece. SoundModelCopy checks both
 * handles, assigns the scalars, then walks the array identifiers: SoundModelGetArray yields a
 * pointer and count from the source, and SoundModelSetArray stores them in the destination. The
 * two name areas leave that path and go through CopyNames, which allocates from the destination's
 * arena itself. The first status other than Ok ends the walk, and whatever was stored before it
 * stays in the destination.
 */
#include "model/sound_model_copy.h"

#include <cstring>
#include <initializer_list>

#include "model/model_field.h"
#include "model/sound_model_handle.h"

namespace {

// Copies a name area as held (with whatever its zero fill holds) together
// with its name_lengths, so that the copy writes the same bytes.
ModelStatus CopyNames(SoundModelHandle* to, const SoundModelHandle* from, bool users) {
    // The byte count comes from held_lengths, while name_bytes is carried over below as a value of
    // its own; neither is derived from the other.
    const int area_slot = ModelFieldHeldSlot(users ? ModelFieldId::UserNames : ModelFieldId::KeywordNames);
    const int lengths_slot = users ? kHeldUserNameLengths : kHeldKeywordNameLengths;
    const uint32_t area_bytes = from->held_lengths[area_slot];
    const uint32_t names = from->held_lengths[lengths_slot];
    const SoundModelView& v = from->view.v5;
    auto* area = static_cast<char*>(ModelArenaAllocate(&to->arena, area_bytes));
    auto* lengths = static_cast<uint16_t*>(ModelArenaAllocate(&to->arena, sizeof(uint16_t) * names));
    // The destination's view and held_lengths are still untouched here, so a failed allocation
    // leaves its names as they were.
    if (area == nullptr || lengths == nullptr) return ModelStatus::Failure;
    const char* source_area = users ? v.users.user_names : v.keywords.keyword_names;
    const uint16_t* source_lengths = users ? v.users.name_lengths : v.keywords.name_lengths;
    // memcpy must not be given a null pointer even for zero bytes, so an empty area skips the
    // call.
    if (area_bytes != 0) std::memcpy(area, source_area, area_bytes);
    if (names != 0) std::memcpy(lengths, source_lengths, sizeof(uint16_t) * names);
    SoundModelView& w = to->view.v5;
    if (users) {
        w.users.user_names = area;
        w.users.name_lengths = lengths;
        w.users.name_bytes = v.users.name_bytes;
    } else {
        w.keywords.keyword_names = area;
        w.keywords.name_lengths = lengths;
        w.keywords.name_bytes = v.keywords.name_bytes;
    }
    // The held lengths must match the arrays just installed, because a later copy from this handle
    // sizes its allocations by them.
    to->held_lengths[area_slot] = area_bytes;
    to->held_lengths[lengths_slot] = names;
    return ModelStatus::Ok;
}

}  // namespace

ModelStatus SoundModelCopy(SoundModelHandle* destination, const SoundModelHandle* source) {
    if (destination == nullptr || source == nullptr) return ModelStatus::MissingArgument;
    // Both handles are accessed through view.v5 from here on, so a legacy model on either side is
    // turned away before anything is written.
    if (source->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;
    if (destination->format_version != kSoundModelCurrentVersion) return ModelStatus::NeedsVersion5;

    // Scalars first: the header, the directory words, section 1 and the
    // fixed fields of the other sections.
    destination->magic = source->magic;
    destination->body_size = source->body_size;
    const SoundModelView& from = source->view.v5;
    SoundModelView& to = destination->view.v5;
    to.directory = from.directory;
    to.info = from.info;
    // These fields are assigned singly because the section structs also hold array pointers;
    // assigning a whole struct would leave the destination pointing into the source's storage.
    to.states.magic = from.states.magic;
    to.states.state_count = from.states.state_count;
    to.states.row_count = from.states.row_count;
    to.states.row_length = from.states.row_length;
    to.gmms.magic = from.gmms.magic;
    to.gmms.gmm_count = from.gmms.gmm_count;
    to.gmms.component_count = from.gmms.component_count;
    to.gmms.feature_dim = from.gmms.feature_dim;
    // name_bytes is left out here and for the users section; CopyNames sets it together with the
    // area it belongs to.
    to.keywords.magic = from.keywords.magic;
    to.keywords.keyword_param = from.keywords.keyword_param;
    to.keywords.no_user_training_mask = from.keywords.no_user_training_mask;
    to.users.magic = from.users.magic;

    // Then every array, in identifier order, so that each count array is in
    // place before the array it counts. Name areas are copied as held.
    auto copy_array = [&](uint32_t id) {
        if (id == uint32_t(ModelFieldId::KeywordNames)) return CopyNames(destination, source, false);
        if (id == uint32_t(ModelFieldId::UserNames)) return CopyNames(destination, source, true);
        const void* elements = nullptr;
        uint32_t count = 0;
        ModelStatus status = SoundModelGetArray(source, ModelFieldId(id), &elements, &count);
        if (status != ModelStatus::Ok) return status;
        return SoundModelSetArray(destination, ModelFieldId(id), elements, count);
    };
    for (uint32_t id : {403u, 404u, 503u, 504u, 505u, 506u}) {
        ModelStatus status = copy_array(id);
        if (status != ModelStatus::Ok) return status;
    }
    for (uint32_t id = 601; id <= 622; ++id) {
        ModelStatus status = copy_array(id);
        if (status != ModelStatus::Ok) return status;
    }
    for (uint32_t id = 700; id <= 706; ++id) {
        ModelStatus status = copy_array(id);
        if (status != ModelStatus::Ok) return status;
    }
    return ModelStatus::Ok;
}
