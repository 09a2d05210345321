// How the methods reach the base model store and the user model data stream:
// the store as the adapter object configures it (its allocator, root folder
// and limits), and the section header that names a language's section.
#pragma once

#include "adapter/keyword_detector_adapter.h"
#include "store/base_model_store.h"
#include "store/user_model_stream.h"

inline BaseModelStore StoreOf(KeywordDetectorAdapter& adapter) {
    return BaseModelStore{adapter.allocator(), adapter.base_model_root, adapter.max_num_keywords,
                          adapter.max_num_users};
}

// {section magic, payload size 0, model version 0, language, pattern type}.
inline UserModelSectionHeader SectionHeaderFor(LANGID language) {
    UserModelSectionHeader header = {};
    header.magic = kUserModelSectionMagic;
    header.language = language;
    header.type = CLSID_KxVedraSoundModel;
    return header;
}
