// A second keyword for a language: the folder's model and the new one
// merged through the library, so one model file detects both.
#ifndef KXVEDRA_BUILDER_KEYWORD_MERGE_H
#define KXVEDRA_BUILDER_KEYWORD_MERGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxbuild {

// `existing` with its keyword `replaced` (when it has one of that name)
// deleted, then merged with `added`: the existing keywords first, then the
// added one. Throws BuildError naming the library's status on failure.
std::vector<uint8_t> MergeKeywordModels(const std::vector<uint8_t>& existing, const std::string& replaced,
                                        const std::vector<uint8_t>& added);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_KEYWORD_MERGE_H
