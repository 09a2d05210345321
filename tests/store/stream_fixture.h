// Building user model data streams byte by byte for the stream tests: the
// headers, tables and sections as they lie in a stream, and streams in
// memory or in a file holding given bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "store/user_model_stream.h"
#include "tests/support/base_model_store.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;

// The module's pattern type, and another type for sections of another owner.
inline constexpr GUID kPatternType = {0xFCC01B2F, 0x7E0C, 0x427F, {0x82, 0xDD, 0x4E, 0x23, 0x48, 0x4A, 0x54, 0x31}};
// Differs from kPatternType, so a section of the same language can be stored under a second type.
inline constexpr GUID kOtherType = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// Appends the value with its low byte first: 0x00000409 becomes 09 04 00 00.
inline void PutU32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Reverses PutU32. There is no range check, so at + 3 must lie inside the bytes. The casts come
// before the shifts because a byte shifted by 24 as an int could reach the sign bit.
inline uint32_t GetU32(const Bytes& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The length, version and magic are written as given, so a test can build a header that does not
// fit its stream. The default length of 32 is that of a stream with no sections.
inline Bytes StreamHeaderBytes(uint32_t length = 32, uint32_t version = kUserModelStreamVersion,
                               uint32_t magic = kUserModelStreamMagic) {
    Bytes bytes;
    PutU32(bytes, magic);
    PutU32(bytes, length);
    PutU32(bytes, version);
    // The three words take 12 bytes; the other 20 are zero.
    bytes.resize(32, 0);
    return bytes;
}

// A keyword table with `ids.size()` entries named "kw<id>".
inline Bytes TableBytes(const std::vector<uint32_t>& ids, uint32_t levels = 50) {
    Bytes bytes;
    // Four consecutive levels, 50 to 53 by default, fill the 16 bytes before the entry count.
    for (int i = 0; i < 4; ++i) PutU32(bytes, levels + static_cast<uint32_t>(i));
    PutU32(bytes, static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids) {
        PutU32(bytes, id);
        std::string phrase = "kw" + std::to_string(id);
        // Padding to 200 bytes makes each entry 204 with its id, so a table takes 20 + 204 N
        // bytes: 428 for two ids.
        phrase.resize(200, '\0');
        bytes.insert(bytes.end(), phrase.begin(), phrase.end());
    }
    return bytes;
}

// The payload size is not checked against anything, so headers of empty or cut payloads can be
// made. The fields lie at 0 (magic), 4 (payload size), 8 (model version), 12 (language), 14
// (reserved) and 16 (type), 32 bytes in total.
inline Bytes SectionHeaderBytes(uint32_t payload_size, uint16_t language, const GUID& type = kPatternType,
                                uint32_t model_version = 7) {
    Bytes bytes;
    PutU32(bytes, kUserModelSectionMagic);
    PutU32(bytes, payload_size);
    PutU32(bytes, model_version);
    bytes.push_back(static_cast<uint8_t>(language));
    bytes.push_back(static_cast<uint8_t>(language >> 8));
    bytes.push_back(0);
    bytes.push_back(0);
    const auto* guid = reinterpret_cast<const uint8_t*>(&type);
    bytes.insert(bytes.end(), guid, guid + sizeof(GUID));
    return bytes;
}

// The table comes before the model, and the payload size counts both but not the 32-byte header.
inline Bytes SectionBytes(uint16_t language, const Bytes& table, const Bytes& model, const GUID& type = kPatternType,
                          uint32_t model_version = 7) {
    Bytes bytes = SectionHeaderBytes(static_cast<uint32_t>(table.size() + model.size()), language, type, model_version);
    bytes.insert(bytes.end(), table.begin(), table.end());
    bytes.insert(bytes.end(), model.begin(), model.end());
    return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The values wrap at 256, and two seeds below 256 differ in each byte, so one model cannot pass
// for another.
inline Bytes ModelBytes(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31);
    return bytes;
}

// Serves as a search key with the payload size left at 0, or as the header for an append, where
// the payload size is the model's alone.
inline UserModelSectionHeader SectionHeader(uint16_t language, const GUID& type = kPatternType,
                                            uint32_t payload_size = 0, uint32_t model_version = 0) {
    UserModelSectionHeader header = {};
    header.magic = kUserModelSectionMagic;
    header.payload_size = payload_size;
    header.model_version = model_version;
    header.language = language;
    header.type = type;
    return header;
}

// The stream's whole content, read without moving anything the operations
// rely on (they always seek first).
inline Bytes Contents(IStream* stream) {
    STATSTG stat = {};
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero = {};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG read = 0;
    // An empty stream skips the read; both counts are then 0 and the check below still holds.
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
    }
    EXPECT_EQ(read, bytes.size());
    return bytes;
}

inline void SetContents(IStream* stream, const Bytes& bytes) {
    ULARGE_INTEGER zero_size = {};
    // Cutting to nothing first keeps the tail of longer earlier contents from staying behind the
    // new bytes.
    ASSERT_EQ(stream->SetSize(zero_size), S_OK);
    LARGE_INTEGER zero = {};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG written = 0;
    if (!bytes.empty()) {
        ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    }
}

// Which stream the operations run over.
enum class StreamKind { kMemory, kFile };

inline std::string KindName(const testing::TestParamInfo<StreamKind>& info) {
    return info.param == StreamKind::kMemory ? "Memory" : "File";
}

// Streams of the chosen kind, each starting with given bytes; file streams
// live in a temporary folder removed at the end.
class StreamMaker {
public:
    explicit StreamMaker(StreamKind kind) : kind_(kind) {}
    // The error_code overload keeps a failed removal from throwing out of the destructor. Streams
    // of the folder should be released before this runs.
    ~StreamMaker() {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    // The caller owns the returned reference, and gets null if the stream could not be created.
    IStream* Make(const Bytes& bytes) {
        IStream* stream = nullptr;
        if (kind_ == StreamKind::kMemory) {
            EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        } else {
            if (folder_.empty()) {
                // The process id and this object's address keep test processes and makers that run
                // at the same time in separate folders.
                folder_ = std::filesystem::temp_directory_path() / ("kx-stream-" + std::to_string(::getpid()) + "-" +
                                                                    std::to_string(reinterpret_cast<uintptr_t>(this)));
                std::filesystem::create_directories(folder_);
            }
            const std::u16string path = kxtest::ToUtf16((folder_ / ("s" + std::to_string(next_++))).string());
            EXPECT_EQ(SHCreateStreamOnFileEx(reinterpret_cast<LPCWSTR>(path.c_str()), STGM_READWRITE | STGM_CREATE,
                                             FILE_ATTRIBUTE_NORMAL_VALUE, TRUE, nullptr, &stream),
                      S_OK);
        }
        if (stream != nullptr) SetContents(stream, bytes);
        return stream;
    }

private:
    static constexpr DWORD FILE_ATTRIBUTE_NORMAL_VALUE = 0x80;
    StreamKind kind_;
    std::filesystem::path folder_;
    int next_ = 0;
};

}  // namespace streamtest
