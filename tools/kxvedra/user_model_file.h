// A user model data file as the workbench reads it: the stream header and
// every section (its header, keyword table and model), walked with every
// size checked against the bytes, so that a damaged or foreign file is
// named with what is wrong where and never read past its end.
#ifndef KXVEDRA_TOOLS_KXVEDRA_USER_MODEL_FILE_H
#define KXVEDRA_TOOLS_KXVEDRA_USER_MODEL_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "store/user_model_stream.h"
#include "tools/kxvedra/model_file.h"

namespace kxvedra {

struct Section {
    UserModelSectionHeader header = {};
    KeywordThresholdTable table = {};
    std::vector<KeywordEntry> entries;
    ModelSummary model;
    size_t model_offset = 0;  // in the file
    size_t model_bytes = 0;
};

// False with *error saying what is wrong where.
bool ReadSections(const std::vector<uint8_t>& bytes, UserModelStreamHeader* header, std::vector<Section>* sections,
                  std::string* error);

// Reads and walks the file at `path`; false with *error "<path>: <cause>".
bool CheckUserModelFile(const std::string& path, std::string* error);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_USER_MODEL_FILE_H
