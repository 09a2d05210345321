// Fuzz target: the user model data stream operations over a stream whose
// bytes are the input. It lists the sections, reads the section of every
// language listed, removes the first listed language and appends a section
// for it again; on a stream that walks cleanly the appended section must
// read back byte for byte. Every block must be released at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/stream.h"
#include "store/user_model_stream.h"
#include "tests/support/counting_allocator.h"

namespace {

// Runs list, read, remove and append in that order over one in-memory stream, so the later steps
// work on whatever the earlier ones left. A refusal by any of these is an accepted outcome for
// arbitrary bytes; what aborts is a success with inconsistent sizes, a failed read that hands out
// blocks, or an appended section that does not come back. Exercise returns each block to the
// counting allocator, and the entry point then requires its live count to be zero.
constexpr GUID kPatternType = {0xFCC01B2F, 0x7E0C, 0x427F, {0x82, 0xDD, 0x4E, 0x23, 0x48, 0x4A, 0x54, 0x31}};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "user model stream: %s\n", what);
    std::abort();
}

// Fields not assigned here stay zero. Lookups and the removal leave the payload at 0; the append
// passes its model's size, 11 bytes.
UserModelSectionHeader Header(uint16_t language, const GUID& type, uint32_t payload = 0) {
    UserModelSectionHeader header = {};
    header.magic = kUserModelSectionMagic;
    header.payload_size = payload;
    header.language = language;
    header.type = type;
    return header;
}

std::vector<uint8_t> Contents(IStream* stream) {
    ULONGLONG size = 0;
    if (GetStreamSize(stream, &size) != S_OK) Fail("size");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // The operations before this leave the position wherever they finished, so rewind first. A
    // read that returns fewer bytes than the reported size counts as a failure.
    if (SeekStream(stream, kSeekFromStart, 0) != S_OK) Fail("seek");
    ULONG read = 0;
    if (!bytes.empty() &&
        (stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read) != S_OK || read != bytes.size())) {
        Fail("read");
    }
    return bytes;
}

// True when the sections from offset 32 reach the end of the bytes exactly.
bool WalksCleanly(const std::vector<uint8_t>& bytes) {
    // A stream shorter than 32 bytes is never clean, because the position starts past its end; one
    // of exactly 32 bytes is clean with no sections.
    size_t position = 32;
    while (position + 32 <= bytes.size()) {
        uint32_t magic, payload;
        std::memcpy(&magic, bytes.data() + position, 4);
        std::memcpy(&payload, bytes.data() + position + 4, 4);
        // The loop condition guarantees 32 bytes after position, so the subtraction cannot wrap.
        // With 100 bytes and position 32 there is room for 36: a payload of 36 ends at 100 and is
        // clean, 37 is rejected, and 10 stops at 74, which leaves a tail too short for a header
        // and is not clean.
        if (magic != kUserModelSectionMagic || payload > bytes.size() - position - 32) return false;
        position += 32 + static_cast<size_t>(payload);
    }
    return position == bytes.size();
}

void Exercise(kxtest::CountingAllocator& allocator, IStream* stream) {
    BYTE* list = nullptr;
    DWORD list_bytes = 0;
    std::vector<UserModelSectionHeader> sections;
    if (ListUserModelSections(allocator, stream, &list, &list_bytes) == S_OK) {
        // Success must mean at least one whole 32-byte header, so a stream without sections has to
        // be reported with another status.
        if (list_bytes == 0 || list_bytes % 32 != 0) Fail("list size");
        sections.resize(list_bytes / 32);
        std::memcpy(sections.data(), list, list_bytes);
    }
    allocator.Free(list);

    for (const UserModelSectionHeader& section : sections) {
        // Only language and type go into the request, not the listed payload size. A language
        // listed twice is read twice.
        UserModelSectionHeader header = Header(section.language, section.type);
        BYTE* model = nullptr;
        DWORD model_size = 0;
        KeywordThresholdTable* table = nullptr;
        DWORD table_size = 0;
        const HRESULT hr = ReadUserModelSection(allocator, stream, &header, &model, &model_size, &table, &table_size);
        if (hr == S_OK) {
            if (table_size != KeywordThresholdTableSize(table->entry_count) || table->entry_count == 0) Fail("table");
            // Touch every byte handed out so the sanitizer checks the blocks.
            volatile uint8_t sum = 0;
            for (DWORD i = 0; i < model_size; ++i) sum = static_cast<uint8_t>(sum + model[i]);
            (void)sum;
        } else if (model != nullptr || table != nullptr) {
            // A failed read must leave both pointers null, so a caller has nothing to release.
            Fail("blocks on failure");
        }
        allocator.Free(model);
        allocator.Free(table);
    }

    // Without a listed section a fixed language is used, so removal and append still run on
    // streams the listing refused.
    const uint16_t language = sections.empty() ? 0x0409 : sections.front().language;
    UserModelSectionHeader removed = Header(language, kPatternType);
    const HRESULT remove = RemoveUserModelSection(allocator, stream, &removed);

    // A fixed section of two keywords and a small model.
    std::vector<uint8_t> table(KeywordThresholdTableSize(2), 0);
    // The table is filled by byte offset: the names start at 24 and 228, 204 bytes apart, and the
    // zero fill terminates them. A change to the table's layout must be matched here.
    table[16] = 2;
    std::memcpy(table.data() + 24, "hello", 5);
    std::memcpy(table.data() + 24 + 204, "computer", 8);
    const std::vector<uint8_t> model = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    UserModelSectionHeader appended = Header(language, kPatternType, static_cast<uint32_t>(model.size()));
    const HRESULT append = AppendUserModelSection(allocator, stream, &appended, model.data(),
                                                  reinterpret_cast<const KeywordThresholdTable*>(table.data()),
                                                  static_cast<DWORD>(table.size()));
    // If the removal failed, an older section of this language and type could be read in place of
    // the new one, and a broken header could hide the appended section, so the comparison would
    // prove nothing.
    if (remove == S_OK && append == S_OK && WalksCleanly(Contents(stream))) {
        UserModelSectionHeader header = Header(language, kPatternType);
        BYTE* read_model = nullptr;
        DWORD read_model_size = 0;
        KeywordThresholdTable* read_table = nullptr;
        DWORD read_table_size = 0;
        if (ReadUserModelSection(allocator, stream, &header, &read_model, &read_model_size, &read_table,
                                 &read_table_size) != S_OK) {
            Fail("appended section unreadable");
        }
        // Sizes are compared first, so memcmp never runs past a shorter block.
        if (read_model_size != model.size() || std::memcmp(read_model, model.data(), model.size()) != 0 ||
            read_table_size != table.size() || std::memcmp(read_table, table.data(), table.size()) != 0) {
            Fail("appended section differs");
        }
        allocator.Free(read_model);
        allocator.Free(read_table);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The 1 MiB cap also keeps the cast to UINT lossless.
    if (size > (1u << 20)) return 0;
    IStream* stream = SHCreateMemStream(data, static_cast<UINT>(size));
    if (stream == nullptr) return 0;
    kxtest::CountingAllocator allocator;
    Exercise(allocator, stream);
    stream->Release();
    if (allocator.live != 0) Fail("leak");
    return 0;
}
