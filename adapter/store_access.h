// How the methods reach the base model store and the user model data stream:
// the store as the adapter object configures it (its allocator, and the root
// folder and limits of the method's copy of the configuration), and the
// section header that names a language's section.
#pragma once

#include "adapter/configuration.h"
#include "adapter/keyword_detector_adapter.h"
#include "store/base_model_store.h"
#include "store/user_model_stream.h"

// The store stays valid as long as `settings` does.
inline BaseModelStore StoreOf(KeywordDetectorAdapter& adapter, const AdapterSettings& settings) {
    return BaseModelStore{adapter.allocator(), settings.root(), settings.max_num_keywords, settings.max_num_users};
}

// {section magic, payload size 0, model version 0, language, pattern type}.
inline UserModelSectionHeader SectionHeaderFor(LANGID language) {
    UserModelSectionHeader header = {};
    header.magic = kUserModelSectionMagic;
    header.language = language;
    header.type = CLSID_KxVedraSoundModel;
    return header;
}
