/*
 * Reads whole files into memory and writes whole files by replacement, reporting failure as false
 * with a text that starts with the path. The writer fills a temporary neighbour and renames it
 * over the destination only once all bytes are written, flushed and closed. The text overload
 * passes its bytes to the pointer version, which does the work.
 */
#include "tools/kxvedra/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kxvedra {
namespace fs = std::filesystem;

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error, uint64_t limit) {
    std::error_code failure;
    if (fs::is_directory(path, failure)) {
        *error = path + ": a folder, not a file";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
        // Checked after each chunk, so an endless source is given up at most 64 KiB past the
        // limit.
        if (bytes->size() > limit) {
            std::fclose(file);
            *error = path + ": larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart, and
    // must be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = path + ": read error";
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const uint8_t* bytes, size_t size, std::string* error) {
    const fs::path target = path;
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".partial");
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        *error = path + ": cannot be written: " + std::strerror(errno);
        return false;
    }
    // Buffered bytes may fail to reach the disk only at the flush or the close, so both results
    // count.
    const bool written = (size == 0 || std::fwrite(bytes, 1, size, file) == size) && std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    std::error_code failure;
    if (!written || !closed) {
        fs::remove(temporary, failure);
        *error = path + ": cannot be written (disk full?)";
        return false;
    }
    fs::rename(temporary, target, failure);
    if (failure) {
        fs::remove(temporary, failure);
        *error = path + ": cannot be replaced: " + failure.message();
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error) {
    return WriteFileAtomically(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

}  // namespace kxvedra
