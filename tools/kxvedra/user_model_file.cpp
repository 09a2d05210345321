/*
 * Walks the bytes of a user model data file from the stream header through its sections and copies
 * out each header, keyword table and entry. A size read from the file is compared with the bytes
 * that remain before anything relies on it, so the order of the checks matters. The walk goes by
 * the real file size and does not consult the header's length field. CheckUserModelFile runs the
 * same walk on a path and keeps only the verdict.
 */
#include "tools/kxvedra/user_model_file.h"

#include <cstring>

#include "tools/kxvedra/file_bytes.h"

namespace kxvedra {

// Sections are appended to the caller's list, and those read before a failure stay in it, so the
// list is complete only on true. A file holding just the stream header passes with no sections.
bool ReadSections(const std::vector<uint8_t>& bytes, UserModelStreamHeader* header, std::vector<Section>* sections,
                  std::string* error) {
    if (bytes.size() < sizeof(UserModelStreamHeader)) {
        *error = bytes.empty() ? "empty, not a user model data file"
                               : "only " + std::to_string(bytes.size()) + " bytes, not a user model data file";
        return false;
    }
    std::memcpy(header, bytes.data(), sizeof(*header));
    if (header->magic != kUserModelStreamMagic) {
        *error = "not a user model data file (it does not start with the stream magic \"FMSK\")";
        return false;
    }
    size_t at = sizeof(UserModelStreamHeader);
    while (at < bytes.size()) {
        if (bytes.size() - at < sizeof(UserModelSectionHeader)) {
            *error = "damaged: " + std::to_string(bytes.size() - at) + " stray bytes at offset " + std::to_string(at);
            return false;
        }
        Section section;
        // Copied rather than cast in place, since a section may start at an offset that does not
        // suit the structure's alignment.
        std::memcpy(&section.header, bytes.data() + at, sizeof(section.header));
        if (section.header.magic != kUserModelSectionMagic) {
            *error = "damaged: no section at offset " + std::to_string(at);
            return false;
        }
        const size_t payload = at + sizeof(UserModelSectionHeader);
        // Compares with the remainder instead of adding to the offset, so a huge declared size
        // cannot wrap around. The check above ensures that payload is not past the end.
        if (section.header.payload_size > bytes.size() - payload) {
            *error = "damaged: the section at offset " + std::to_string(at) + " declares " +
                     std::to_string(section.header.payload_size) + " bytes, " + std::to_string(bytes.size() - payload) +
                     " remain";
            return false;
        }
        if (section.header.payload_size < sizeof(KeywordThresholdTable)) {
            *error = "damaged: the section at offset " + std::to_string(at) + " holds no keyword table";
            return false;
        }
        std::memcpy(&section.table, bytes.data() + payload, sizeof(section.table));
        const uint64_t table_size = KeywordThresholdTableSize(section.table.entry_count);
        // Equality fails too, because the model needs at least one byte. The entry loop below
        // relies on this bound for entry_count.
        if (table_size >= section.header.payload_size) {
            *error = "damaged: the keyword table of the section at offset " + std::to_string(at) +
                     " leaves no room for its model";
            return false;
        }
        for (uint32_t e = 0; e < section.table.entry_count; ++e) {
            KeywordEntry entry;
            std::memcpy(&entry, bytes.data() + payload + sizeof(KeywordThresholdTable) + e * sizeof(KeywordEntry),
                        sizeof(entry));
            // Forces an end within the field, as the string is later printed up to its terminator.
            entry.KeywordIDStr[sizeof(entry.KeywordIDStr) - 1] = '\0';
            section.entries.push_back(entry);
        }
        section.model_offset = payload + static_cast<size_t>(table_size);
        section.model_bytes = section.header.payload_size - static_cast<size_t>(table_size);
        std::string problem;
        if (!SummarizeModel(bytes.data() + payload + table_size, section.model_bytes, &section.model, &problem)) {
            *error = "damaged: the model of the section at offset " + std::to_string(at) + ": " + problem;
            return false;
        }
        sections->push_back(std::move(section));
        // Sections lie back to back. Each pass moves on by at least a section header, so the loop
        // ends, and leftover bytes are reported by the next pass.
        at = payload + section.header.payload_size;
    }
    return true;
}

bool CheckUserModelFile(const std::string& path, std::string* error) {
    std::vector<uint8_t> bytes;
    UserModelStreamHeader header = {};
    std::vector<Section> sections;
    if (!ReadFileBytes(path, &bytes, error)) return false;
    // Messages from the walk give only offsets, so the path is put in front here; a read error is
    // passed on as it came.
    if (!ReadSections(bytes, &header, &sections, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace kxvedra
