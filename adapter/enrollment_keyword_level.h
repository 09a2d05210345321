// The keyword level enrollment searches at: the level the detector will be
// armed with once the user is enrolled (the table's keyword_conf_lvl, which
// BuildArmingPatternData puts in the pattern for a keyword with user data).
// VerifyUserKeyword and ComputeAndAddUserModelData hand it to the library,
// so a recording is judged, cut and scored where that detector finds the
// keyword rather than at a sensitivity the detector does not use.
#ifndef KXVEDRA_ADAPTER_ENROLLMENT_KEYWORD_LEVEL_H
#define KXVEDRA_ADAPTER_ENROLLMENT_KEYWORD_LEVEL_H

#include <cstdint>
#include <optional>

#include "sml/sml.h"
#include "store/model_config.h"

// None for a table without a keyword level (0: the config never gave one),
// which leaves the library's default search. A level above 99 is taken as
// 99, as the detector takes it.
inline std::optional<uint32_t> EnrollmentKeywordLevel(const KeywordThresholdTable& table) {
    if (table.keyword_conf_lvl == 0) return std::nullopt;
    return table.keyword_conf_lvl > SML_HIGHEST_KEYWORD_LEVEL ? uint32_t{SML_HIGHEST_KEYWORD_LEVEL}
                                                              : table.keyword_conf_lvl;
}

#endif
