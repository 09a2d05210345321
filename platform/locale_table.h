// The locale table behind the locale name calls. Internal to the platform
// layer (tests read it to check its facts).
#pragma once

#include <cstddef>
#include <cstdint>

struct KxLocaleEntry {
    uint32_t lcid;
    const char16_t* name;
    // For a neutral entry, the language-region locale that stands for it
    // when neutral names are not allowed; 0 for a language-region entry.
    uint32_t default_lcid;
};

extern const KxLocaleEntry kKxLocaleTable[];
extern const size_t kKxLocaleTableSize;
