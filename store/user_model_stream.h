// The user model data stream: the platform keeps it, the adapter alone defines
// its content. A 32-byte stream header, then one section per language, each a
// 32-byte section header followed by the language's KeywordThresholdTable and
// its current sound model. All integers little-endian.
//
// These are the operations behind slots 2 to 9 of the adapter's
// ModelDataStore; every block they return comes from `allocator`.
#pragma once

#include <cstdint>

#include "platform/com_base.h"
#include "platform/stream.h"
#include "store/block_allocator.h"
#include "store/model_config.h"

// "KSMF" read as a big-endian word (bytes 46 4D 53 4B).
inline constexpr uint32_t kUserModelStreamMagic = 0x4B534D46;
inline constexpr uint32_t kUserModelStreamVersion = 0x101;
// "KXSM" read as a big-endian word (bytes 4D 53 58 4B).
inline constexpr uint32_t kUserModelSectionMagic = 0x4B58534D;

struct UserModelStreamHeader {
    uint32_t magic;
    uint32_t length;  // 32 when first written; grows by 32 + payload per appended section
    uint32_t version;
    uint8_t reserved[20];
};
static_assert(sizeof(UserModelStreamHeader) == 32);

struct UserModelSectionHeader {
    uint32_t magic;
    uint32_t payload_size;   // bytes after this header: the table, then the model
    uint32_t model_version;  // model_version of the base configuration the model came from
    uint16_t language;       // LANGID
    uint16_t reserved;
    GUID type;  // the pattern type identifier
};
static_assert(sizeof(UserModelSectionHeader) == 32 && offsetof(UserModelSectionHeader, type) == 16);

// Stream origins of SeekStream.
inline constexpr DWORD kSeekFromStart = 0;
inline constexpr DWORD kSeekFromEnd = 1;

// Every operation returns a failing stream call's own code unchanged, and
// reads the stream only through one whole-stream read: Stat for the size
// (0 bytes: 4306, ERROR_EMPTY, as a plain value), a seek to the start and
// one Read of that size (a short read: E_FAIL). Sections are walked from
// offset 32: a section magic opens a section, any other value ends the
// walk; a section whose header or payload runs past the end of the stream is
// refused with E_FAIL, so nothing outside the stream's bytes is ever read.

// Slot 2: the language's section (header in: magic, language, type; out: the
// model version), as two new blocks: the model and the keyword table. When
// the stream holds several of that language and type, the last is the
// language's (an update appends the new one before removing the old).
// E_FAIL: a null argument, a header without the section magic, a lying
// section, bytes after the last section that are no section (the stream is
// damaged: what they hide may be the language's latest section), a table
// without entries or larger than the payload.
// E_NOTIMPL: a stream of 32 bytes or less, no section of that language and
// type, or one with an empty payload.
HRESULT ReadUserModelSection(BlockAllocator& allocator, IStream* stream, UserModelSectionHeader* header, BYTE** model,
                             DWORD* model_size, KeywordThresholdTable** table, DWORD* table_size);
// Slot 3: writes the 32-byte stream header at the start. A short write is
// E_FAIL.
HRESULT WriteStreamHeader(IStream* stream, const UserModelStreamHeader* header);
// Slot 4: appends a section at the end (the header's payload size on entry
// is the model size; on return the whole payload's) and adds it to the
// stream header's length. E_FAIL: a null argument, a header without the
// section magic, a table whose size is not that of its entry count (or has
// no entries), a stream without the stream magic, a short read or write,
// a stream that would pass 4 GiB. Nothing is written before the checks
// pass; a failing write may leave a partial section (there is no rollback).
HRESULT AppendUserModelSection(BlockAllocator& allocator, IStream* stream, UserModelSectionHeader* header,
                               const BYTE* model, const KeywordThresholdTable* table, DWORD table_size);
// The update of a language's section, in the order that never leaves the
// stream without a complete section of the language: the new section (the
// header's payload size on entry is the model size; on return the whole
// payload's) is appended behind everything, and only then are the
// language's earlier sections (same magic and language, any type) removed
// by rewriting the stream from the first of them. The stream ends as a
// removal followed by an append leaves it, length field included. Any
// failing call after the first write puts the stream's original bytes back
// and returns that call's code, so a failed update leaves the stream as it
// was. E_FAIL before anything is written: the arguments and table as for
// the append; no valid stream header (magic, version 0x101, non-zero
// length); a lying section, or bytes after the last section that are no
// section; a stream that would pass 4 GiB.
HRESULT ReplaceUserModelSection(BlockAllocator& allocator, IStream* stream, UserModelSectionHeader* header,
                                const BYTE* model, const KeywordThresholdTable* table, DWORD table_size);
// Slot 5: removes every section of the header's magic and language (of any
// type) by rewriting the stream without them; the last removed section's
// header comes back with payload size 0. Without a match the stream is left
// untouched. E_FAIL: a null stream or header, an all-zero type, a header
// without the section magic, no valid stream header (magic, version 0x101,
// non-zero length), a lying section.
HRESULT RemoveUserModelSection(BlockAllocator& allocator, IStream* stream, UserModelSectionHeader* header);
// Slot 6: a block of every section header (32 bytes each, reserved field
// zero) and its byte count; stream headers met on the walk are skipped.
// E_FAIL: no section, or a lying one.
HRESULT ListUserModelSections(BlockAllocator& allocator, IStream* stream, BYTE** block, DWORD* byte_count);
// Slot 7: sets the stream size to 0; E_FAIL when the stream then reports
// another size.
HRESULT TruncateStream(IStream* stream);
// Slot 8: the stream's size in bytes (its statistics without the name).
HRESULT GetStreamSize(IStream* stream, ULONGLONG* size);
// Slot 9: seeks from the start (kSeekFromStart) or the end (kSeekFromEnd);
// from the start the new position must equal the offset, else E_FAIL.
HRESULT SeekStream(IStream* stream, DWORD origin, LONGLONG offset);
