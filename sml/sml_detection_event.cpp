// sml_parse_detection_event: the always-on detector's level bytes resolved
// against the model it was armed with.
//
// The payload holds one level byte per keyword (keyword order), then one per
// trained pair (pair ordinal order: user-major over user_presence). The first
// non-zero keyword byte names the detected keyword, the first non-zero pair
// byte the verified pair, whose user is reported; the pair's keyword is not
// required to be the detected one.
#include <cstring>

#include "sml/sml.h"
#include "sml/sml_arguments.h"

namespace {

constexpr char kNoName[] = "#NONE#";

// Index of the first non-zero byte of bytes[0 .. count), or -1.
int32_t FirstNonZero(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return int32_t(i);
    return -1;
}

// The user of the pair with ordinal `pair`, or -1 when no pair has it.
int32_t UserOfPair(const SoundModel& model, int32_t pair) {
    const int32_t keywords = model.KeywordCount();
    const int32_t users = model.UserCount();
    for (int32_t j = 0; j < keywords; ++j) {
        for (int32_t k = 0; k < users; ++k) {
            if (model.PairOrdinal(j, k) == pair) return k;
        }
    }
    return -1;
}

// Copies the name into `field` only when it can be read; a name that cannot
// be read leaves the field as it was.
template <typename Reader>
void CopyName(char* field, int32_t index, Reader&& read) {
    if (index < 0) {
        std::memcpy(field, kNoName, sizeof(kNoName));
        return;
    }
    char name[SML_NAME_BUFFER_SIZE] = {};
    if (read(index, name) == SML_STATUS_SUCCESS) std::memcpy(field, name, sizeof(name));
}

}  // namespace

extern "C" SmlStatus sml_parse_detection_event(const SmlModelBlob* model, const SmlDetectionEvent* event,
                                               SmlDetectionResult* result) {
    // The payload copy buffer is checked with the other pointers: the copy
    // below would otherwise write through a null pointer.
    if (!sml_blob_usable(model) || event == nullptr || result == nullptr || event->payload == nullptr ||
        result->payload == nullptr)
        return SML_STATUS_BAD_ARGUMENT;
    return sml_guarded([&]() -> SmlStatus {
        SoundModel sound_model;
        const SmlStatus status = sml_parse_blob(sound_model, model);
        if (status != SML_STATUS_SUCCESS) return status;

        const uint32_t keywords = sound_model.KeywordCount();
        const uint32_t pairs = sound_model.PairCount();
        if (event->payload_size != keywords + pairs) return SML_STATUS_EVENT_MISMATCH;

        uint8_t keyword_level = 0;
        uint8_t user_level = 0;
        int32_t keyword = -1;
        int32_t pair = -1;
        if (event->event_status == 0) {
            keyword = FirstNonZero(event->payload, keywords);
            if (keyword >= 0) keyword_level = event->payload[keyword];
            pair = FirstNonZero(event->payload + keywords, pairs);
            if (pair >= 0) user_level = event->payload[keywords + uint32_t(pair)];
        }
        const int32_t user = pair >= 0 ? UserOfPair(sound_model, pair) : -1;

        result->result_kind = 2;
        result->keyword_level = keyword_level;
        result->user_level = user_level;
        CopyName(result->keyword_name, keyword,
                 [&](int32_t i, char* name) { return sound_model.KeywordName(i, name); });
        CopyName(result->user_name, user, [&](int32_t i, char* name) { return sound_model.UserName(i, name); });
        result->payload_size = uint8_t(event->payload_size);
        if (event->payload_size != 0) std::memcpy(result->payload, event->payload, event->payload_size);
        return SML_STATUS_SUCCESS;
    });
}
