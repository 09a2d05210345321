// The user model data stream operations. The stream's bytes come from the
// platform and are treated as untrusted: every section walked must lie
// wholly inside the bytes read, and a section or table that claims more than
// the stream holds is refused with E_FAIL before anything is copied.
#include "store/user_model_stream.h"

#include <cstring>

#include "platform/task_memory.h"
#include "store/module_trace.h"

namespace {

constexpr uint32_t kHeaderBytes = 32;

uint32_t LoadU32(const BYTE* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void StoreU32(BYTE* bytes, uint32_t value) {
    bytes[0] = static_cast<BYTE>(value);
    bytes[1] = static_cast<BYTE>(value >> 8);
    bytes[2] = static_cast<BYTE>(value >> 16);
    bytes[3] = static_cast<BYTE>(value >> 24);
}

// A stream call's result: its failure code, or S_OK for any success code
// (a stream may answer S_FALSE for a short read; the byte counts tell).
HRESULT StreamResult(HRESULT status) { return FAILED(status) ? status : S_OK; }

// The stream's whole content in one new block of *size bytes.
HRESULT ReadWholeStream(BlockAllocator& allocator, IStream* stream, BYTE** bytes, DWORD* size) {
    *bytes = nullptr;
    *size = 0;
    ULONGLONG stream_size = 0;
    HRESULT status = GetStreamSize(stream, &stream_size);
    if (status != S_OK) return status;
    if (stream_size == 0) return ERROR_EMPTY;
    if (stream_size > 0xFFFFFFFFull) {
        // One read cannot take it; the design keeps streams far below this.
        DataStoreTraceError("stream of 4 GiB or more");
        return E_FAIL;
    }
    const DWORD wanted = static_cast<DWORD>(stream_size);
    BYTE* block = static_cast<BYTE*>(allocator.Allocate(wanted));
    if (block == nullptr) return E_OUTOFMEMORY;
    status = SeekStream(stream, kSeekFromStart, 0);
    ULONG read = 0;
    if (status == S_OK) status = StreamResult(stream->Read(block, wanted, &read));
    if (status == S_OK && read != wanted) {
        DataStoreTraceError("short stream read, %lu of %lu bytes", static_cast<unsigned long>(read),
                            static_cast<unsigned long>(wanted));
        status = E_FAIL;
    }
    if (status != S_OK) {
        allocator.Free(block);
        return status;
    }
    *bytes = block;
    *size = wanted;
    return S_OK;
}

// One write that must take every byte.
HRESULT WriteAll(IStream* stream, const void* bytes, ULONG size) {
    ULONG written = 0;
    const HRESULT status = StreamResult(stream->Write(bytes, size, &written));
    if (status != S_OK) return status;
    if (written != size) {
        DataStoreTraceError("short stream write, %lu of %lu bytes", static_cast<unsigned long>(written),
                            static_cast<unsigned long>(size));
        return E_FAIL;
    }
    return S_OK;
}

// Walks the sections of `bytes` from offset 32. For each section header the
// visitor gets its offset and header and returns true to go on. A section
// magic opens a section; with `skip_stream_headers` a stream magic is a
// 32-byte header to step over; any other value ends the walk, as does the
// end of the bytes. A section whose header or payload runs past the end is a
// lie: E_FAIL. Returns S_OK when the walk ended or the visitor stopped it;
// *stopped_at (when given) is where the walk ended, the stream's size when
// it reached the end.
template <typename Visitor>
HRESULT WalkSections(const BYTE* bytes, DWORD size, bool skip_stream_headers, Visitor&& visit,
                     uint64_t* stopped_at = nullptr) {
    uint64_t position = kHeaderBytes;
    uint64_t ignored = 0;
    uint64_t& stop = stopped_at != nullptr ? *stopped_at : ignored;
    stop = size;
    while (position < size) {
        stop = position;
        if (size - position < sizeof(uint32_t)) return S_OK;  // no whole word: not a section
        const uint32_t magic = LoadU32(bytes + position);
        if (magic == kUserModelSectionMagic) {
            if (size - position < kHeaderBytes) {
                DataStoreTraceError("section header at %llu runs past the stream's end",
                                    static_cast<unsigned long long>(position));
                return E_FAIL;
            }
            UserModelSectionHeader header;
            std::memcpy(&header, bytes + position, sizeof(header));
            if (header.payload_size > size - position - kHeaderBytes) {
                DataStoreTraceError("section at %llu claims %lu payload bytes past the stream's end",
                                    static_cast<unsigned long long>(position),
                                    static_cast<unsigned long>(header.payload_size));
                return E_FAIL;
            }
            if (!visit(static_cast<DWORD>(position), header)) return S_OK;
            position += kHeaderBytes + static_cast<uint64_t>(header.payload_size);
        } else if (skip_stream_headers && magic == kUserModelStreamMagic) {
            position += kHeaderBytes;
        } else {
            return S_OK;
        }
    }
    stop = size;
    return S_OK;
}

// Bytes after the last section that are no section hide whatever lies behind
// them: the stream is damaged, and nothing read from it can be trusted to be
// the language's latest section.
HRESULT RefuseUnwalkedTail(const char* operation, uint64_t stopped_at, DWORD size) {
    if (stopped_at >= size) return S_OK;
    DataStoreTraceError("%s: %llu bytes at offset %llu are no section; the stream is damaged", operation,
                        static_cast<unsigned long long>(size - stopped_at),
                        static_cast<unsigned long long>(stopped_at));
    return E_FAIL;
}

bool IsZeroGuid(const GUID& guid) {
    static const GUID zero = {};
    return std::memcmp(&guid, &zero, sizeof(GUID)) == 0;
}

}  // namespace

HRESULT ReadUserModelSection(BlockAllocator& allocator, IStream* stream, UserModelSectionHeader* header, BYTE** model,
                             DWORD* model_size, KeywordThresholdTable** table, DWORD* table_size) {
    if (stream == nullptr || header == nullptr || model == nullptr || model_size == nullptr || table == nullptr ||
        table_size == nullptr || header->magic != kUserModelSectionMagic) {
        DataStoreTraceError("ReadUserModelSection: missing argument or not a section header");
        return E_FAIL;
    }
    *model = nullptr;
    *model_size = 0;
    *table = nullptr;
    *table_size = 0;
    BYTE* bytes = nullptr;
    DWORD size = 0;
    HRESULT status = ReadWholeStream(allocator, stream, &bytes, &size);
    if (status != S_OK) return status;
    if (size <= kHeaderBytes) {
        allocator.Free(bytes);
        return E_NOTIMPL;
    }

    // The last match wins: an update appends the language's new section
    // before it removes the older one.
    bool found = false;
    DWORD offset = 0;
    UserModelSectionHeader match = {};
    uint64_t stopped_at = 0;
    status = WalkSections(
        bytes, size, false,
        [&](DWORD at, const UserModelSectionHeader& section) {
            if (section.language != header->language || !IsEqualGUID(section.type, header->type)) return true;
            found = true;
            offset = at;
            match = section;
            return true;
        },
        &stopped_at);
    if (status == S_OK) status = RefuseUnwalkedTail("ReadUserModelSection", stopped_at, size);
    if (status == S_OK && found) header->model_version = match.model_version;
    if (status == S_OK && (!found || match.payload_size == 0)) {
        DataStoreTraceInfo("ReadUserModelSection: no section for language 0x%04X", header->language);
        status = E_NOTIMPL;
    }
    // The payload begins with the table; its entry count decides its size.
    const BYTE* payload = bytes + offset + kHeaderBytes;
    uint64_t table_bytes = 0;
    if (status == S_OK) {
        if (match.payload_size < sizeof(KeywordThresholdTable)) {
            DataStoreTraceError("ReadUserModelSection: payload of %lu bytes holds no table",
                                static_cast<unsigned long>(match.payload_size));
            status = E_FAIL;
        } else {
            const uint32_t entry_count = LoadU32(payload + offsetof(KeywordThresholdTable, entry_count));
            table_bytes = KeywordThresholdTableSize(entry_count);
            if (entry_count == 0 || table_bytes > match.payload_size) {
                DataStoreTraceError("ReadUserModelSection: table of %lu entries in a payload of %lu bytes",
                                    static_cast<unsigned long>(entry_count),
                                    static_cast<unsigned long>(match.payload_size));
                status = E_FAIL;
            }
        }
    }
    BYTE* model_block = nullptr;
    BYTE* table_block = nullptr;
    DWORD model_bytes = 0;
    if (status == S_OK) {
        model_bytes = match.payload_size - static_cast<DWORD>(table_bytes);
        table_block = static_cast<BYTE*>(allocator.Allocate(static_cast<size_t>(table_bytes)));
        model_block = static_cast<BYTE*>(allocator.Allocate(model_bytes));
        if (table_block == nullptr || model_block == nullptr) status = E_OUTOFMEMORY;
    }
    if (status == S_OK) {
        std::memcpy(table_block, payload, static_cast<size_t>(table_bytes));
        std::memcpy(model_block, payload + table_bytes, model_bytes);
        *table = reinterpret_cast<KeywordThresholdTable*>(table_block);
        *table_size = static_cast<DWORD>(table_bytes);
        *model = model_block;
        *model_size = model_bytes;
        DataStoreTraceInfo("ReadUserModelSection: language 0x%04X, model %lu bytes, table %lu bytes", header->language,
                           static_cast<unsigned long>(model_bytes), static_cast<unsigned long>(table_bytes));
    } else {
        allocator.Free(table_block);
        allocator.Free(model_block);
    }
    allocator.Free(bytes);
    return status;
}

HRESULT WriteStreamHeader(IStream* stream, const UserModelStreamHeader* header) {
    if (stream == nullptr || header == nullptr) return E_FAIL;
    HRESULT status = SeekStream(stream, kSeekFromStart, 0);
    if (status == S_OK) status = WriteAll(stream, header, sizeof(*header));
    if (status != S_OK) DataStoreTraceError("WriteStreamHeader: failed with 0x%08X", static_cast<uint32_t>(status));
    return status;
}

namespace {

// The arguments a section write needs, each present, and a table whose size
// agrees with its entry count: otherwise the section would be unreadable, as
// the reader splits the payload by the count. False names what is wrong.
bool SectionArgumentsHold(const char* method, IStream* stream, const UserModelSectionHeader* header, const BYTE* model,
                          const KeywordThresholdTable* table, DWORD table_size) {
    if (stream == nullptr || header == nullptr || model == nullptr || table == nullptr ||
        header->magic != kUserModelSectionMagic) {
        DataStoreTraceError("%s: missing argument or not a section header", method);
        return false;
    }
    if (table->entry_count == 0 || KeywordThresholdTableSize(table->entry_count) != table_size) {
        DataStoreTraceError("%s: table of %lu bytes for %lu entries", method, static_cast<unsigned long>(table_size),
                            static_cast<unsigned long>(table->entry_count));
        return false;
    }
    return true;
}

}  // namespace

HRESULT AppendUserModelSection(BlockAllocator& /*allocator: the section is written from the caller's blocks*/,
                               IStream* stream, UserModelSectionHeader* header, const BYTE* model,
                               const KeywordThresholdTable* table, DWORD table_size) {
    if (!SectionArgumentsHold("AppendUserModelSection", stream, header, model, table, table_size)) return E_FAIL;
    const DWORD model_size = header->payload_size;
    const uint64_t payload = static_cast<uint64_t>(model_size) + table_size;

    UserModelStreamHeader stream_header;
    HRESULT status = SeekStream(stream, kSeekFromStart, 0);
    ULONG read = 0;
    if (status == S_OK) status = StreamResult(stream->Read(&stream_header, sizeof(stream_header), &read));
    if (status == S_OK && read != sizeof(stream_header)) status = E_FAIL;
    if (status == S_OK && stream_header.magic != kUserModelStreamMagic) {
        DataStoreTraceError("AppendUserModelSection: the stream has no stream header");
        status = E_FAIL;
    }
    const uint64_t length = static_cast<uint64_t>(stream_header.length) + kHeaderBytes + payload;
    if (status == S_OK && length > 0xFFFFFFFFull) {
        DataStoreTraceError("AppendUserModelSection: the stream would pass 4 GiB");
        status = E_FAIL;
    }
    if (status != S_OK) return status;

    status = SeekStream(stream, kSeekFromEnd, 0);
    if (status != S_OK) return status;
    header->payload_size = static_cast<uint32_t>(payload);
    status = WriteAll(stream, header, sizeof(*header));
    if (status == S_OK) status = WriteAll(stream, table, table_size);
    if (status == S_OK) status = WriteAll(stream, model, model_size);
    if (status == S_OK) status = SeekStream(stream, kSeekFromStart, 0);
    if (status == S_OK) {
        stream_header.length = static_cast<uint32_t>(length);
        status = WriteAll(stream, &stream_header, sizeof(stream_header));
    }
    if (status != S_OK) {
        DataStoreTraceError("AppendUserModelSection: failed with 0x%08X", static_cast<uint32_t>(status));
    } else {
        DataStoreTraceInfo("AppendUserModelSection: language 0x%04X, %lu payload bytes", header->language,
                           static_cast<unsigned long>(header->payload_size));
    }
    return status;
}

HRESULT RemoveUserModelSection(BlockAllocator& allocator, IStream* stream, UserModelSectionHeader* header) {
    if (stream == nullptr || header == nullptr || IsZeroGuid(header->type) || header->magic != kUserModelSectionMagic) {
        DataStoreTraceError("RemoveUserModelSection: missing argument, no type or not a section header");
        return E_FAIL;
    }
    BYTE* bytes = nullptr;
    DWORD size = 0;
    HRESULT status = ReadWholeStream(allocator, stream, &bytes, &size);
    if (status != S_OK) return status;
    if (size < kHeaderBytes || LoadU32(bytes) != kUserModelStreamMagic ||
        LoadU32(bytes + offsetof(UserModelStreamHeader, version)) != kUserModelStreamVersion ||
        LoadU32(bytes + offsetof(UserModelStreamHeader, length)) == 0) {
        DataStoreTraceError("RemoveUserModelSection: no valid stream header");
        allocator.Free(bytes);
        return E_FAIL;
    }

    // The copy is never longer than the stream.
    BYTE* copy = static_cast<BYTE*>(allocator.Allocate(size));
    if (copy == nullptr) {
        allocator.Free(bytes);
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, bytes, kHeaderBytes);
    DWORD copy_size = kHeaderBytes;
    bool removed = false;
    UserModelSectionHeader last_match = {};
    status = WalkSections(bytes, size, false, [&](DWORD at, const UserModelSectionHeader& section) {
        if (section.magic == header->magic && section.language == header->language) {
            removed = true;
            last_match = section;
        } else {
            const DWORD section_bytes = kHeaderBytes + section.payload_size;
            std::memcpy(copy + copy_size, bytes + at, section_bytes);
            copy_size += section_bytes;
        }
        return true;
    });
    allocator.Free(bytes);
    if (status == S_OK && removed) {
        *header = last_match;
        header->payload_size = 0;
        StoreU32(copy + offsetof(UserModelStreamHeader, length), copy_size - kHeaderBytes);
        status = TruncateStream(stream);
        if (status == S_OK) status = SeekStream(stream, kSeekFromStart, 0);
        if (status == S_OK) status = WriteAll(stream, copy, copy_size);
        if (status != S_OK) {
            DataStoreTraceError("RemoveUserModelSection: rewrite failed with 0x%08X", static_cast<uint32_t>(status));
        } else {
            DataStoreTraceInfo("RemoveUserModelSection: language 0x%04X removed, %lu bytes left", header->language,
                               static_cast<unsigned long>(copy_size));
        }
    }
    allocator.Free(copy);
    return status;
}

namespace {

// Puts the stream back to `original` (the bytes it held when an update
// began): rewritten from the start and cut to their length. Returns the
// first failing call's code.
HRESULT RestoreStream(IStream* stream, const BYTE* original, DWORD size) {
    HRESULT status = SeekStream(stream, kSeekFromStart, 0);
    if (status == S_OK) status = WriteAll(stream, original, size);
    if (status == S_OK) {
        ULARGE_INTEGER length;
        length.QuadPart = size;
        status = StreamResult(stream->SetSize(length));
    }
    if (status != S_OK) {
        DataStoreTraceError("ReplaceUserModelSection: restoring the stream failed with 0x%08X",
                            static_cast<uint32_t>(status));
    }
    return status;
}

// The writes of a replacement over a stream that held `original`: the new
// section appended behind everything, then, when the language had a
// section before, the part of the stream from the first such section
// rewritten without them. Until the new section is complete the earlier
// one is not touched.
class SectionReplacement {
public:
    SectionReplacement(IStream* stream, const BYTE* original, DWORD size)
        : stream_(stream), original_(original), size_(size) {}

    HRESULT Append(const UserModelSectionHeader& header, const KeywordThresholdTable* table, DWORD table_size,
                   const BYTE* model, DWORD model_size, const UserModelStreamHeader& stream_header) {
        HRESULT status = SeekStream(stream_, kSeekFromEnd, 0);
        if (status == S_OK) status = WriteAll(stream_, &header, sizeof(header));
        if (status == S_OK) status = WriteAll(stream_, table, table_size);
        if (status == S_OK) status = WriteAll(stream_, model, model_size);
        if (status == S_OK) status = SeekStream(stream_, kSeekFromStart, 0);
        if (status == S_OK) status = WriteAll(stream_, &stream_header, sizeof(stream_header));
        return status;
    }

    // `tail` holds the stream's new bytes from `from` on; `header` its new
    // stream header.
    HRESULT RewriteFrom(DWORD from, const BYTE* tail, DWORD tail_size, const UserModelStreamHeader& stream_header) {
        HRESULT status = SeekStream(stream_, kSeekFromStart, from);
        if (status == S_OK) status = WriteAll(stream_, tail, tail_size);
        if (status == S_OK) {
            ULARGE_INTEGER length;
            length.QuadPart = static_cast<ULONGLONG>(from) + tail_size;
            status = StreamResult(stream_->SetSize(length));
        }
        if (status == S_OK) status = SeekStream(stream_, kSeekFromStart, 0);
        if (status == S_OK) status = WriteAll(stream_, &stream_header, sizeof(stream_header));
        return status;
    }

    // After a failed write: the original bytes back, and the write's code.
    HRESULT Undo(HRESULT failure) const {
        RestoreStream(stream_, original_, size_);
        return failure;
    }

private:
    IStream* stream_;
    const BYTE* original_;
    DWORD size_;
};

}  // namespace

HRESULT ReplaceUserModelSection(BlockAllocator& allocator, IStream* stream, UserModelSectionHeader* header,
                                const BYTE* model, const KeywordThresholdTable* table, DWORD table_size) {
    if (!SectionArgumentsHold("ReplaceUserModelSection", stream, header, model, table, table_size)) return E_FAIL;
    const DWORD model_size = header->payload_size;
    const uint64_t payload = static_cast<uint64_t>(model_size) + table_size;

    BYTE* bytes = nullptr;
    DWORD size = 0;
    HRESULT status = ReadWholeStream(allocator, stream, &bytes, &size);
    if (status != S_OK) return status;
    if (size < kHeaderBytes || LoadU32(bytes) != kUserModelStreamMagic ||
        LoadU32(bytes + offsetof(UserModelStreamHeader, version)) != kUserModelStreamVersion ||
        LoadU32(bytes + offsetof(UserModelStreamHeader, length)) == 0) {
        DataStoreTraceError("ReplaceUserModelSection: no valid stream header");
        allocator.Free(bytes);
        return E_FAIL;
    }
    // The sections the language keeps when the new one is in: every one of
    // another magic or language.
    uint64_t kept_bytes = 0;
    uint64_t first_removed = 0;
    bool replaces = false;
    uint64_t stopped_at = 0;
    status = WalkSections(
        bytes, size, false,
        [&](DWORD at, const UserModelSectionHeader& section) {
            if (section.magic == header->magic && section.language == header->language) {
                if (!replaces) first_removed = at;
                replaces = true;
            } else if (replaces) {
                kept_bytes += kHeaderBytes + static_cast<uint64_t>(section.payload_size);
            }
            return true;
        },
        &stopped_at);
    if (status == S_OK) status = RefuseUnwalkedTail("ReplaceUserModelSection", stopped_at, size);
    UserModelStreamHeader stream_header;
    std::memcpy(&stream_header, bytes, sizeof(stream_header));
    const uint64_t appended_length = static_cast<uint64_t>(stream_header.length) + kHeaderBytes + payload;
    if (status == S_OK && (appended_length > 0xFFFFFFFFull || size + kHeaderBytes + payload > 0xFFFFFFFFull)) {
        DataStoreTraceError("ReplaceUserModelSection: the stream would pass 4 GiB");
        status = E_FAIL;
    }
    if (status != S_OK) {
        allocator.Free(bytes);
        return status;
    }

    UserModelSectionHeader section = *header;
    section.payload_size = static_cast<uint32_t>(payload);
    SectionReplacement replacement(stream, bytes, size);
    stream_header.length = static_cast<uint32_t>(appended_length);
    status = replacement.Append(section, table, table_size, model, model_size, stream_header);
    if (status != S_OK) {
        status = replacement.Undo(status);
    } else if (replaces) {
        // The stream from the first earlier section on: the sections kept
        // behind it, then the new one.
        const uint64_t tail_size = kept_bytes + kHeaderBytes + payload;
        BYTE* tail = static_cast<BYTE*>(allocator.Allocate(static_cast<size_t>(tail_size)));
        if (tail == nullptr) {
            status = replacement.Undo(E_OUTOFMEMORY);
        } else {
            uint64_t filled = 0;
            WalkSections(bytes, size, false, [&](DWORD at, const UserModelSectionHeader& kept) {
                const bool removed = kept.magic == header->magic && kept.language == header->language;
                if (at > first_removed && !removed) {
                    const DWORD kept_size = kHeaderBytes + kept.payload_size;
                    std::memcpy(tail + filled, bytes + at, kept_size);
                    filled += kept_size;
                }
                return true;
            });
            std::memcpy(tail + filled, &section, sizeof(section));
            std::memcpy(tail + filled + kHeaderBytes, table, table_size);
            std::memcpy(tail + filled + kHeaderBytes + table_size, model, model_size);
            // As a removal leaves it: the rewritten stream's length less 32.
            stream_header.length = static_cast<uint32_t>(first_removed + tail_size - kHeaderBytes);
            status = replacement.RewriteFrom(static_cast<DWORD>(first_removed), tail, static_cast<DWORD>(tail_size),
                                             stream_header);
            if (status != S_OK) status = replacement.Undo(status);
            allocator.Free(tail);
        }
    }
    allocator.Free(bytes);
    if (status == S_OK) {
        header->payload_size = section.payload_size;
        DataStoreTraceInfo("ReplaceUserModelSection: language 0x%04X, %lu payload bytes%s", header->language,
                           static_cast<unsigned long>(section.payload_size),
                           replaces ? ", earlier section removed" : "");
    } else {
        DataStoreTraceError("ReplaceUserModelSection: failed with 0x%08X, the stream is as it was",
                            static_cast<uint32_t>(status));
    }
    return status;
}

HRESULT ListUserModelSections(BlockAllocator& allocator, IStream* stream, BYTE** block, DWORD* byte_count) {
    if (stream == nullptr || block == nullptr || byte_count == nullptr) return E_FAIL;
    *block = nullptr;
    *byte_count = 0;
    BYTE* bytes = nullptr;
    DWORD size = 0;
    HRESULT status = ReadWholeStream(allocator, stream, &bytes, &size);
    if (status != S_OK) return status;

    uint32_t count = 0;
    status = WalkSections(bytes, size, true, [&](DWORD, const UserModelSectionHeader&) {
        ++count;
        return true;
    });
    BYTE* list = nullptr;
    if (status == S_OK && count == 0) status = E_FAIL;
    if (status == S_OK && (list = static_cast<BYTE*>(allocator.Allocate(count * kHeaderBytes))) == nullptr) {
        status = E_OUTOFMEMORY;
    }
    if (status == S_OK) {
        uint32_t n = 0;
        WalkSections(bytes, size, true, [&](DWORD, const UserModelSectionHeader& section) {
            UserModelSectionHeader entry = section;
            entry.reserved = 0;
            std::memcpy(list + n * kHeaderBytes, &entry, kHeaderBytes);
            ++n;
            return true;
        });
        *block = list;
        *byte_count = count * kHeaderBytes;
    }
    allocator.Free(bytes);
    return status;
}

HRESULT TruncateStream(IStream* stream) {
    if (stream == nullptr) return E_FAIL;
    ULARGE_INTEGER zero;
    zero.QuadPart = 0;
    HRESULT status = StreamResult(stream->SetSize(zero));
    if (status != S_OK) return status;
    ULONGLONG size = 0;
    status = GetStreamSize(stream, &size);
    if (status != S_OK) return status;
    return size == 0 ? S_OK : E_FAIL;
}

HRESULT GetStreamSize(IStream* stream, ULONGLONG* size) {
    if (stream == nullptr || size == nullptr) return E_FAIL;
    *size = 0;
    STATSTG stat;
    std::memset(&stat, 0, sizeof(stat));
    const HRESULT status = StreamResult(stream->Stat(&stat, STATFLAG_NONAME));
    // A stream that names itself anyway must not leak the name.
    if (stat.pwcsName != nullptr) CoTaskMemFree(stat.pwcsName);
    if (status != S_OK) return status;
    *size = stat.cbSize.QuadPart;
    return S_OK;
}

HRESULT SeekStream(IStream* stream, DWORD origin, LONGLONG offset) {
    if (stream == nullptr || (origin != kSeekFromStart && origin != kSeekFromEnd)) return E_FAIL;
    LARGE_INTEGER move;
    move.QuadPart = offset;
    ULARGE_INTEGER position;
    position.QuadPart = 0;
    const HRESULT status =
        StreamResult(stream->Seek(move, origin == kSeekFromStart ? STREAM_SEEK_SET : STREAM_SEEK_END, &position));
    if (status != S_OK) return status;
    if (origin == kSeekFromStart && position.QuadPart != static_cast<ULONGLONG>(offset)) return E_FAIL;
    return S_OK;
}
