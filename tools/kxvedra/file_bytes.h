// Whole files in and out for the workbench's own outputs and inputs. A file
// is written under a temporary name beside its destination and renamed over
// it when complete, so no half-written output is ever left behind.
#ifndef KXVEDRA_TOOLS_KXVEDRA_FILE_BYTES_H
#define KXVEDRA_TOOLS_KXVEDRA_FILE_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace kxvedra {

// False with *error "<path>: <cause>"; files over `limit` bytes are refused.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   uint64_t limit = uint64_t{1} << 30);

bool WriteFileAtomically(const std::string& path, const uint8_t* bytes, size_t size, std::string* error);
inline bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    return WriteFileAtomically(path, bytes.data(), bytes.size(), error);
}
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_FILE_BYTES_H
