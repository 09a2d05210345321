// The user model data stream: the section round trip, removal and listing,
// streams whose contents lie, and streams whose calls fail. Every case runs
// over a stream in memory and over a stream backed by a file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/user_model_stream.h"
#include "stream_fixture.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/failing_stream.h"

namespace {

using namespace streamtest;
using kxtest::CountingAllocator;

// One section read back, owning its blocks.
struct ReadBack {
    // Starts as a failure, so a result that was never filled in cannot pass for a successful read.
    HRESULT hr = E_UNEXPECTED;
    // Goes in as the search key and comes back with the fields of the section found, such as its
    // model version.
    UserModelSectionHeader header = {};
    Bytes model;
    Bytes table;
};

// Runs the stream operations against real streams of the kind given by the test parameter.
// Stream() makes a stream with chosen bytes and keeps it for TearDown; Read, Append, Remove and
// List wrap the operations, build the section header from a language and a type, and hand returned
// blocks back to the counting allocator. Tests then compare result codes and the stream's raw
// bytes, so a change in layout shows as well as a wrong answer. The later tests repeat an
// operation with one stream call or one allocation disturbed at a time.
class UserModelStream : public testing::TestWithParam<StreamKind> {
protected:
    // Tests must not release what Stream() gave them, since it is released here. This runs before
    // the members are destroyed, so file streams are let go before the maker removes their folder.
    void TearDown() override {
        for (IStream* stream : streams_) stream->Release();
        EXPECT_EQ(allocator_.live, 0) << "every block was released";
    }

    IStream* Stream(const Bytes& bytes) {
        IStream* stream = maker_.Make(bytes);
        // Only streams that were really made are kept, so TearDown can release them without a null
        // check.
        if (stream != nullptr) streams_.push_back(stream);
        return stream;
    }

    ReadBack Read(IStream* stream, uint16_t language, const GUID& type = kPatternType) {
        ReadBack out;
        out.header = SectionHeader(language, type);
        BYTE* model = nullptr;
        DWORD model_size = 0;
        KeywordThresholdTable* table = nullptr;
        DWORD table_size = 0;
        out.hr = ReadUserModelSection(allocator_, stream, &out.header, &model, &model_size, &table, &table_size);
        // The blocks are copied out before they are freed below. After any other result both
        // pointers must still be null: a failed read hands over no block.
        if (out.hr == S_OK) {
            out.model.assign(model, model + model_size);
            const auto* t = reinterpret_cast<const uint8_t*>(table);
            out.table.assign(t, t + table_size);
        } else {
            EXPECT_EQ(model, nullptr);
            EXPECT_EQ(table, nullptr);
        }
        allocator_.Free(model);
        allocator_.Free(table);
        return out;
    }

    HRESULT Append(IStream* stream, uint16_t language, const Bytes& table, const Bytes& model,
                   const GUID& type = kPatternType, uint32_t model_version = 7) {
        // The payload size going in is the model's alone; the operation adds the table's. The
        // header is a local copy, so the changed size is not seen by the caller.
        UserModelSectionHeader header =
            SectionHeader(language, type, static_cast<uint32_t>(model.size()), model_version);
        return AppendUserModelSection(allocator_, stream, &header, model.data(),
                                      reinterpret_cast<const KeywordThresholdTable*>(table.data()),
                                      static_cast<DWORD>(table.size()));
    }

    HRESULT Remove(IStream* stream, uint16_t language, UserModelSectionHeader* out = nullptr,
                   const GUID& type = kPatternType) {
        UserModelSectionHeader header = SectionHeader(language, type);
        const HRESULT hr = RemoveUserModelSection(allocator_, stream, &header);
        // Copied whatever the result, because the operation uses the header for output as well as
        // for the search.
        if (out != nullptr) *out = header;
        return hr;
    }

    // The listed section headers.
    HRESULT List(IStream* stream, std::vector<UserModelSectionHeader>* headers) {
        BYTE* block = nullptr;
        DWORD bytes = 0;
        const HRESULT hr = ListUserModelSections(allocator_, stream, &block, &bytes);
        // Cleared before the result is looked at, so a failed listing leaves no headers of an
        // earlier call.
        headers->clear();
        if (hr == S_OK) {
            // The block is an array of 32-byte section headers without payloads; a remainder would
            // mean a header cut in half.
            EXPECT_EQ(bytes % 32, 0u);
            headers->resize(bytes / 32);
            std::memcpy(headers->data(), block, bytes);
        }
        allocator_.Free(block);
        return hr;
    }

    CountingAllocator allocator_;
    StreamMaker maker_{GetParam()};
    std::vector<IStream*> streams_;
};

// Table A takes 428 bytes and table B 224, so a section of table A with model A is 32 + 428 + 300
// = 760 bytes, and one of table B with model B is 32 + 224 + 77 = 333. The two pairs differ in
// size and content, so a mix of them would be noticed.
const Bytes kTableA = TableBytes({1, 2});
const Bytes kTableB = TableBytes({9});
const Bytes kModelA = ModelBytes(300, 1);
const Bytes kModelB = ModelBytes(77, 2);

// Starts from an empty stream, as a first enrollment does. The length field must grow from 32 to
// 792: the stream header, the section header and 728 bytes of payload.
TEST_P(UserModelStream, AppendedSectionReadsBackWithItsModelVersion) {
    IStream* stream = Stream({});
    const UserModelStreamHeader header = {kUserModelStreamMagic, 32, kUserModelStreamVersion, {}};
    ASSERT_EQ(WriteStreamHeader(stream, &header), S_OK);
    ASSERT_EQ(Append(stream, 0x0409, kTableA, kModelA, kPatternType, 12), S_OK);

    const Bytes contents = Contents(stream);
    const uint32_t payload = static_cast<uint32_t>(kTableA.size() + kModelA.size());
    // Comparing the whole stream also checks the field order, the zeroed reserved bytes and that
    // nothing follows the section.
    EXPECT_EQ(contents,
              Concat({StreamHeaderBytes(32 + 32 + payload), SectionBytes(0x0409, kTableA, kModelA, kPatternType, 12)}));

    const ReadBack back = Read(stream, 0x0409);
    ASSERT_EQ(back.hr, S_OK);
    EXPECT_EQ(back.model, kModelA);
    EXPECT_EQ(back.table, kTableA);
    EXPECT_EQ(back.header.model_version, 12u);
}

// The caller passes 77 for the model and finds 77 + 224 = 301 afterwards, so the same header
// cannot be used for a second append without setting the size again.
TEST_P(UserModelStream, AppendAddsTheTableSizeToTheCallersHeader) {
    IStream* stream = Stream(StreamHeaderBytes());
    UserModelSectionHeader header = SectionHeader(0x0407, kPatternType, static_cast<uint32_t>(kModelB.size()));
    ASSERT_EQ(AppendUserModelSection(allocator_, stream, &header, kModelB.data(),
                                     reinterpret_cast<const KeywordThresholdTable*>(kTableB.data()),
                                     static_cast<DWORD>(kTableB.size())),
              S_OK);
    EXPECT_EQ(header.payload_size, kTableB.size() + kModelB.size());
}

// The length field does not always equal the stream's size, and this test fixes by how much it
// differs. The removal leaves one section of 333 bytes and writes 333, without the 32 of the
// stream header. The append of 32 + 224 + 500 = 756 bytes then gives 1089, while the stream holds
// 1121.
TEST_P(UserModelStream, RemoveAndAppendMovesTheLanguageToTheEnd) {
    IStream* stream = Stream({});
    ASSERT_EQ(WriteStreamHeader(stream, reinterpret_cast<const UserModelStreamHeader*>(StreamHeaderBytes().data())),
              S_OK);
    ASSERT_EQ(Append(stream, 0x0409, kTableA, kModelA), S_OK);
    ASSERT_EQ(Append(stream, 0x0407, kTableB, kModelB), S_OK);

    UserModelSectionHeader removed = {};
    ASSERT_EQ(Remove(stream, 0x0409, &removed), S_OK);
    EXPECT_EQ(removed.language, 0x0409);
    EXPECT_EQ(removed.payload_size, 0u) << "the removed section's header comes back with no payload";
    EXPECT_EQ(removed.model_version, 7u);
    const Bytes new_model = ModelBytes(500, 9);
    ASSERT_EQ(Append(stream, 0x0409, kTableB, new_model), S_OK);

    const Bytes contents = Contents(stream);
    EXPECT_EQ(GetU32(contents, 4), contents.size() - 32) << "after remove-and-append the length is 32 short";
    // The new section goes behind the others and not into the place of the old one, so the order
    // of a listing changes with an update.
    std::vector<UserModelSectionHeader> headers;
    ASSERT_EQ(List(stream, &headers), S_OK);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].language, 0x0407);
    EXPECT_EQ(headers[1].language, 0x0409);
    EXPECT_EQ(Read(stream, 0x0409).model, new_model);
    EXPECT_EQ(Read(stream, 0x0407).model, kModelB);
}

// Read compares language and type, while Remove compares the language only. Both 0x0409 sections
// therefore go, the one of the other type included, and the section between them moves up behind
// the stream header.
TEST_P(UserModelStream, RemoveTakesEveryTypeOfTheLanguageAndReadPicksTheType) {
    // The length of 1000 does not fit the contents, so the 333 expected after the removal shows
    // that the field is computed anew.
    const Bytes original =
        Concat({StreamHeaderBytes(1000), SectionBytes(0x0409, kTableA, kModelA, kOtherType, 3),
                SectionBytes(0x040C, kTableB, kModelB), SectionBytes(0x0409, kTableB, kModelB, kPatternType, 4)});
    IStream* stream = Stream(original);
    ReadBack back = Read(stream, 0x0409, kPatternType);
    ASSERT_EQ(back.hr, S_OK);
    EXPECT_EQ(back.model, kModelB) << "the section of the requested type, not the first of the language";
    EXPECT_EQ(back.header.model_version, 4u);
    back = Read(stream, 0x0409, kOtherType);
    EXPECT_EQ(back.model, kModelA);

    UserModelSectionHeader removed = {};
    ASSERT_EQ(Remove(stream, 0x0409, &removed), S_OK);
    EXPECT_EQ(removed.model_version, 4u) << "the last match's header is returned";
    EXPECT_EQ(Contents(stream), Concat({StreamHeaderBytes(static_cast<uint32_t>(32 + kTableB.size() + kModelB.size())),
                                        SectionBytes(0x040C, kTableB, kModelB)}));
    // E_NOTIMPL is the answer for a language and type that are not in the stream.
    EXPECT_EQ(Read(stream, 0x0409, kOtherType).hr, E_NOTIMPL);
}

TEST_P(UserModelStream, StreamsWithoutTheLanguage) {
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT read;
        HRESULT remove;
        HRESULT list;
    };
    // The columns are the results of Read, Remove and List. ERROR_EMPTY is a positive number,
    // which SUCCEEDED would accept, so results are compared with S_OK itself. Removing what is not
    // there succeeds, but listing a stream without sections fails.
    const std::vector<Case> cases = {
        {"empty", {}, ERROR_EMPTY, ERROR_EMPTY, ERROR_EMPTY},
        {"only the stream header", StreamHeaderBytes(), E_NOTIMPL, S_OK, E_FAIL},
        {"another language", Concat({StreamHeaderBytes(), SectionBytes(0x0407, kTableA, kModelA)}), E_NOTIMPL, S_OK,
         S_OK},
        {"the language with another type",
         Concat({StreamHeaderBytes(), SectionBytes(0x0409, kTableA, kModelA, kOtherType)}), E_NOTIMPL,
         S_OK /* removed: the type is not compared */, S_OK},
        {"the language with an empty payload", Concat({StreamHeaderBytes(), SectionHeaderBytes(0, 0x0409)}), E_NOTIMPL,
         S_OK, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IStream* stream = Stream(c.bytes);
        EXPECT_EQ(Read(stream, 0x0409).hr, c.read);
        std::vector<UserModelSectionHeader> headers;
        EXPECT_EQ(List(stream, &headers), c.list);
        // Remove comes last because it may rewrite the stream that the other two look at.
        const HRESULT removed = Remove(stream, 0x0409);
        EXPECT_EQ(removed, c.remove);
    }
    // Without a match the stream is not touched at all.
    const Bytes other = Concat({StreamHeaderBytes(777), SectionBytes(0x0407, kTableA, kModelA), Bytes{1, 2, 3}});
    IStream* stream = Stream(other);
    EXPECT_EQ(Remove(stream, 0x0409), S_OK);
    EXPECT_EQ(Contents(stream), other);
}

// A value that is no magic ends the walk. The reader cannot tell what lies
// behind it (a section of the language may), so it refuses the stream as
// damaged rather than report the language as not enrolled; the listing
// shows what the walk reached.
TEST_P(UserModelStream, AValueThatIsNoMagicEndsTheWalk) {
    const Bytes foreign = {0xEE, 0xEE, 0xEE, 0xEE};
    // The foreign word sits between two sections, so one language lies before it and the other
    // behind it.
    const Bytes bytes = Concat(
        {StreamHeaderBytes(), SectionBytes(0x0407, kTableA, kModelA), foreign, SectionBytes(0x0409, kTableB, kModelB)});
    IStream* stream = Stream(bytes);
    EXPECT_EQ(Read(stream, 0x0409).hr, E_FAIL) << "a section after foreign bytes is not reached";
    EXPECT_EQ(Read(stream, 0x0407).hr, E_FAIL) << "a later section of the language may lie behind them";
    std::vector<UserModelSectionHeader> headers;
    ASSERT_EQ(List(stream, &headers), S_OK);
    // Only the 0x0407 section in front of the foreign bytes is listed, and the listing still
    // succeeds.
    EXPECT_EQ(headers.size(), 1u);

    const struct {
        const char* name;
        Bytes bytes;
    } damaged[] = {
        {"foreign bytes after the stream header", Concat({StreamHeaderBytes(), foreign})},
        {"foreign bytes after the last section",
         Concat({StreamHeaderBytes(), SectionBytes(0x0409, kTableB, kModelB), foreign})},
        {"a word cut short after the last section",
         Concat({StreamHeaderBytes(), SectionBytes(0x0409, kTableB, kModelB), Bytes{0x4D, 0x53}})},
        {"zeros after the stream header", Concat({StreamHeaderBytes(), Bytes(64, 0)})},
    };
    // Two of these streams hold a whole 0x0409 section before the damage. The read is refused all
    // the same, because it walks to the end before it settles on a section.
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(Stream(c.bytes), 0x0409).hr, E_FAIL);
    }
}

// Streams written so far hold one section per language; a stream that holds
// two of one language and type (an update whose removal of the older one did
// not happen) is read as its last.
TEST_P(UserModelStream, ReadTakesTheLastSectionOfTheLanguage) {
    // The two 0x0409 sections differ in table, model and version, so taking any of the three from
    // the older one would fail a check below.
    const Bytes bytes =
        Concat({StreamHeaderBytes(), SectionBytes(0x0409, kTableA, kModelA, kPatternType, 3),
                SectionBytes(0x0407, kTableB, kModelB), SectionBytes(0x0409, kTableB, kModelB, kPatternType, 4)});
    const ReadBack back = Read(Stream(bytes), 0x0409);
    ASSERT_EQ(back.hr, S_OK);
    EXPECT_EQ(back.model, kModelB);
    EXPECT_EQ(back.table, kTableB);
    EXPECT_EQ(back.header.model_version, 4u);
}

TEST_P(UserModelStream, ListSkipsStreamHeadersAndClearsTheReservedField) {
    Bytes section = SectionBytes(0x0409, kTableA, kModelA);
    // The language takes bytes 12 and 13 of the section header and the reserved field the next
    // two. The listing returns 0 there, whatever the stream holds.
    section[14] = 0xAB;  // the reserved u16
    // A second stream header lies between the sections. The walk has to step over it to reach the
    // 0x0407 section.
    const Bytes bytes =
        Concat({StreamHeaderBytes(), section, StreamHeaderBytes(), SectionBytes(0x0407, kTableB, kModelB)});
    IStream* stream = Stream(bytes);
    std::vector<UserModelSectionHeader> headers;
    ASSERT_EQ(List(stream, &headers), S_OK);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].magic, kUserModelSectionMagic);
    EXPECT_EQ(headers[0].payload_size, kTableA.size() + kModelA.size());
    EXPECT_EQ(headers[0].reserved, 0u);
    EXPECT_EQ(headers[1].language, 0x0407);
    EXPECT_TRUE(IsEqualGUID(headers[1].type, kPatternType));
}

// Each damaged stream goes through Read, Remove and List, which do not refuse the same things. A
// payload that runs past the end stops all three, since the next section cannot be found. A bad
// table inside a payload that fits stops only Read, which has to split the payload.
TEST_P(UserModelStream, ContentsThatLieAreRefused) {
    const Bytes good = SectionBytes(0x0407, kTableA, kModelA);
    Bytes past_end = SectionBytes(0x0409, kTableB, kModelB);
    // The payload of 301 is 0x12D, so adding one to its low byte gives 302 without a carry.
    past_end[4] = static_cast<uint8_t>(past_end[4] + 1);  // one payload byte more than the stream holds
    Bytes huge = SectionBytes(0x0409, kTableB, kModelB);
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    Bytes many_entries = SectionBytes(0x0409, kTableB, kModelB);
    // The entry count follows the 32-byte section header and the four levels. 200 entries would
    // need 20 + 204 * 200 = 40820 bytes, and the payload has 301.
    many_entries[32 + 16] = 200;  // N far beyond the payload
    Bytes max_entries = SectionBytes(0x0409, kTableB, kModelB);
    std::memset(max_entries.data() + 32 + 16, 0xFF, 4);  // 20 + 204 N overflows 32 bits
    Bytes zero_entries = SectionBytes(0x0409, kTableB, kModelB);
    // A count of 0 would give a table of 20 bytes, which does fit the payload; it is refused
    // because a table needs an entry.
    std::memset(zero_entries.data() + 32 + 16, 0, 4);
    // 19 bytes are one fewer than the four levels and the count take, so even the entry count
    // cannot be read whole.
    const Bytes short_payload = Concat({SectionHeaderBytes(19, 0x0409), Bytes(19, 1)});
    const Bytes section_header = SectionHeaderBytes(10, 0x0409);
    const Bytes cut_header(section_header.begin(), section_header.begin() + 20);
    const Bytes stream_header = StreamHeaderBytes();
    const Bytes cut_stream_header(stream_header.begin(), stream_header.begin() + 20);
    // The language here is not the one asked for. Its size still matters, because the walk needs
    // it to get to the section behind.
    Bytes liar = SectionBytes(0x040C, kTableB, kModelB);
    liar[4] = liar[5] = liar[6] = liar[7] = 0xFF;

    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT read;
        HRESULT remove;
        HRESULT list;
    };
    // In the last three cases the fault is in the stream header alone. Remove refuses them, while
    // List still succeeds on the section behind.
    const std::vector<Case> cases = {
        {"payload past the end", Concat({StreamHeaderBytes(), good, past_end}), E_FAIL, E_FAIL, E_FAIL},
        {"payload of 4 GiB", Concat({StreamHeaderBytes(), huge}), E_FAIL, E_FAIL, E_FAIL},
        {"a lying section before the match",
         Concat({StreamHeaderBytes(), liar, SectionBytes(0x0409, kTableB, kModelB)}), E_FAIL, E_FAIL, E_FAIL},
        {"table count beyond the payload", Concat({StreamHeaderBytes(), many_entries}), E_FAIL, S_OK, S_OK},
        {"table size beyond 32 bits", Concat({StreamHeaderBytes(), max_entries}), E_FAIL, S_OK, S_OK},
        {"table without entries", Concat({StreamHeaderBytes(), zero_entries}), E_FAIL, S_OK, S_OK},
        {"payload shorter than a table", Concat({StreamHeaderBytes(), short_payload}), E_FAIL, S_OK, S_OK},
        {"section header cut by the end", Concat({StreamHeaderBytes(), cut_header}), E_FAIL, E_FAIL, E_FAIL},
        {"stream shorter than its header", cut_stream_header, E_NOTIMPL, E_FAIL, E_FAIL},
        {"stream header of another magic", Concat({StreamHeaderBytes(32, kUserModelStreamVersion, 0x12345678), good}),
         E_NOTIMPL, E_FAIL, S_OK},
        {"stream header of another version", Concat({StreamHeaderBytes(32, 0x102), good}), E_NOTIMPL, E_FAIL, S_OK},
        {"stream header with length 0", Concat({StreamHeaderBytes(0), good}), E_NOTIMPL, E_FAIL, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IStream* stream = Stream(c.bytes);
        EXPECT_EQ(Read(stream, 0x0409).hr, c.read);
        std::vector<UserModelSectionHeader> headers;
        EXPECT_EQ(List(stream, &headers), c.list);
        // Contents are compared only after a refusal. In the other cases Remove finds the 0x0409
        // section and takes it out, bad table and all.
        if (c.remove != S_OK) {
            EXPECT_EQ(Remove(stream, 0x0409), c.remove);
            EXPECT_EQ(Contents(stream), c.bytes) << "a refused stream is not rewritten";
        } else {
            EXPECT_EQ(Remove(stream, 0x0409), S_OK);
        }
    }
}

// Each refusal has to come before the first write. The contents are compared at the end, so one
// check covers the four refused appends to the same stream.
TEST_P(UserModelStream, AppendRefusesWhatWouldBreakTheStream) {
    IStream* empty = Stream({});
    EXPECT_EQ(Append(empty, 0x0409, kTableA, kModelA), E_FAIL) << "a stream shorter than its header";
    IStream* foreign = Stream(StreamHeaderBytes(32, kUserModelStreamVersion, 0x11111111));
    EXPECT_EQ(Append(foreign, 0x0409, kTableA, kModelA), E_FAIL) << "no stream magic";
    EXPECT_EQ(Contents(foreign), StreamHeaderBytes(32, kUserModelStreamVersion, 0x11111111));

    IStream* stream = Stream(StreamHeaderBytes());
    UserModelSectionHeader header = SectionHeader(0x0409, kPatternType, static_cast<uint32_t>(kModelA.size()));
    const auto* table = reinterpret_cast<const KeywordThresholdTable*>(kTableA.data());
    EXPECT_EQ(AppendUserModelSection(allocator_, stream, &header, kModelA.data(), table,
                                     static_cast<DWORD>(kTableA.size() - 1)),
              E_FAIL)
        << "a table size that disagrees with its entry count";
    // The size of 20 agrees with a count of 0, so this is refused for having no entries and not
    // for a wrong size.
    const Bytes no_entries = TableBytes({});
    EXPECT_EQ(AppendUserModelSection(allocator_, stream, &header, kModelA.data(),
                                     reinterpret_cast<const KeywordThresholdTable*>(no_entries.data()), 20),
              E_FAIL);
    UserModelSectionHeader wrong = header;
    // A valid magic, but the one of a stream header; a section header must carry its own.
    wrong.magic = kUserModelStreamMagic;
    EXPECT_EQ(
        AppendUserModelSection(allocator_, stream, &wrong, kModelA.data(), table, static_cast<DWORD>(kTableA.size())),
        E_FAIL);
    EXPECT_EQ(AppendUserModelSection(allocator_, stream, &header, nullptr, table, static_cast<DWORD>(kTableA.size())),
              E_FAIL);
    EXPECT_EQ(Contents(stream), StreamHeaderBytes()) << "nothing was written";
}

TEST_P(UserModelStream, ArgumentChecks) {
    // The stream holds the section asked for, so a refusal below comes from the argument and not
    // from a missing section.
    IStream* stream = Stream(Concat({StreamHeaderBytes(), SectionBytes(0x0409, kTableA, kModelA)}));
    UserModelSectionHeader header = SectionHeader(0x0409);
    BYTE* model = nullptr;
    DWORD model_size = 0;
    KeywordThresholdTable* table = nullptr;
    DWORD table_size = 0;
    EXPECT_EQ(ReadUserModelSection(allocator_, nullptr, &header, &model, &model_size, &table, &table_size), E_FAIL);
    EXPECT_EQ(ReadUserModelSection(allocator_, stream, &header, nullptr, &model_size, &table, &table_size), E_FAIL);
    UserModelSectionHeader wrong = header;
    wrong.magic = 0;
    EXPECT_EQ(ReadUserModelSection(allocator_, stream, &wrong, &model, &model_size, &table, &table_size), E_FAIL);
    // Remove does not compare types, yet it demands one that is not zero.
    UserModelSectionHeader untyped = SectionHeader(0x0409, GUID{});
    EXPECT_EQ(RemoveUserModelSection(allocator_, stream, &untyped), E_FAIL) << "an all-zero type";
    EXPECT_EQ(RemoveUserModelSection(allocator_, stream, &wrong), E_FAIL);
    EXPECT_EQ(RemoveUserModelSection(allocator_, nullptr, &header), E_FAIL);
    EXPECT_EQ(WriteStreamHeader(stream, nullptr), E_FAIL);
    EXPECT_EQ(SeekStream(stream, 2, 0), E_FAIL) << "only the start and the end are origins";
    ULONGLONG size = 0;
    EXPECT_EQ(GetStreamSize(nullptr, &size), E_FAIL);
}

TEST_P(UserModelStream, SizeSeekAndTruncate) {
    IStream* stream = Stream(ModelBytes(100, 3));
    ULONGLONG size = 0;
    ASSERT_EQ(GetStreamSize(stream, &size), S_OK);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(SeekStream(stream, kSeekFromStart, 40), S_OK);
    EXPECT_EQ(SeekStream(stream, kSeekFromEnd, 0), S_OK);
    // The seek to before the start fails with the code the stream itself gave, not with E_FAIL.
    EXPECT_EQ(SeekStream(stream, kSeekFromStart, -1), STG_E_INVALIDFUNCTION) << "the stream's own code";
    // The position is at the end, 100, after the seeks, and the size still becomes 0:
    // TruncateStream empties the stream and does not cut at the position.
    ASSERT_EQ(TruncateStream(stream), S_OK);
    ASSERT_EQ(GetStreamSize(stream, &size), S_OK);
    EXPECT_EQ(size, 0u);
}

// The enrollment's update: the same bytes a removal followed by an append
// leaves, length field included, whether or not the language had a section.
TEST_P(UserModelStream, ReplaceEndsAsRemoveThenAppend) {
    // 0x0409 is stored under two types, 0x0407 once and 0x040C not at all, which gives the loop a
    // double removal, a single one and none.
    const Bytes stored =
        Concat({StreamHeaderBytes(), SectionBytes(0x0409, kTableA, kModelA), SectionBytes(0x0407, kTableB, kModelB),
                SectionBytes(0x0409, kTableB, kModelA, kOtherType)});
    const Bytes new_model = ModelBytes(260, 5);
    for (const uint16_t language : {uint16_t{0x0409}, uint16_t{0x0407}, uint16_t{0x040C}}) {
        SCOPED_TRACE(language);
        // The twin gets the two separate steps and is the model for the single call. For 0x0409
        // the removal leaves a length of 333 and the append adds 32 + 224 + 260 = 516, so both
        // streams must say 849 while holding 881 bytes.
        IStream* twin = Stream(stored);
        ASSERT_EQ(Remove(twin, language), S_OK);
        ASSERT_EQ(Append(twin, language, kTableB, new_model), S_OK);

        IStream* stream = Stream(stored);
        // Version 7 is what the Append helper uses by default; another value here would make the
        // streams differ.
        UserModelSectionHeader header =
            SectionHeader(language, kPatternType, static_cast<uint32_t>(new_model.size()), 7);
        ASSERT_EQ(ReplaceUserModelSection(allocator_, stream, &header, new_model.data(),
                                          reinterpret_cast<const KeywordThresholdTable*>(kTableB.data()),
                                          static_cast<DWORD>(kTableB.size())),
                  S_OK);
        EXPECT_EQ(header.payload_size, kTableB.size() + new_model.size());
        EXPECT_EQ(Contents(stream), Contents(twin));
        EXPECT_EQ(Read(stream, language).model, new_model);
    }
}

// Replace is stricter than Remove, which lets stray bytes after the last section pass when nothing
// matches. Here such bytes refuse the update, and so does a stream header that Read does not
// report as damage.
TEST_P(UserModelStream, ReplaceRefusesDamagedStreamsWithoutWriting) {
    const Bytes section = SectionBytes(0x0409, kTableA, kModelA);
    Bytes lying = section;
    // The payload size of 728 becomes 65535, far past the end of the stream.
    lying[4] = 0xFF;
    lying[5] = 0xFF;
    const struct {
        const char* name;
        Bytes bytes;
        HRESULT result;
    } cases[] = {
        {"empty", {}, ERROR_EMPTY},
        {"no stream header", Concat({StreamHeaderBytes(32, kUserModelStreamVersion, 0x12345678), section}), E_FAIL},
        {"stream header of another version", Concat({StreamHeaderBytes(32, 0x102), section}), E_FAIL},
        {"foreign bytes after the stream header", Concat({StreamHeaderBytes(), Bytes{1, 2, 3, 4, 5, 6, 7, 8}}), E_FAIL},
        {"foreign bytes after the last section", Concat({StreamHeaderBytes(), section, Bytes(40, 0xEE)}), E_FAIL},
        {"a lying section", Concat({StreamHeaderBytes(), lying}), E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IStream* stream = Stream(c.bytes);
        UserModelSectionHeader header = SectionHeader(0x0409, kPatternType, static_cast<uint32_t>(kModelB.size()));
        EXPECT_EQ(ReplaceUserModelSection(allocator_, stream, &header, kModelB.data(),
                                          reinterpret_cast<const KeywordThresholdTable*>(kTableA.data()),
                                          static_cast<DWORD>(kTableA.size())),
                  c.result);
        EXPECT_EQ(Contents(stream), c.bytes);
    }
}

// Any one call of an update failed or cut short, writes included: the
// stream comes back byte for byte as it was, the earlier section readable.
// An update that succeeds all the same leaves what an undisturbed one does.
TEST_P(UserModelStream, AFailedReplaceLeavesTheStreamAsItWas) {
    const Bytes stored =
        Concat({StreamHeaderBytes(), SectionBytes(0x0409, kTableA, kModelA), SectionBytes(0x0407, kTableB, kModelB)});
    // The result of an update with nothing disturbed, against which the runs that succeed in spite
    // of a shortened call are compared.
    Bytes undisturbed;
    {
        IStream* stream = Stream(stored);
        UserModelSectionHeader header = SectionHeader(0x0409, kPatternType, static_cast<uint32_t>(kModelB.size()));
        ASSERT_EQ(ReplaceUserModelSection(allocator_, stream, &header, kModelB.data(),
                                          reinterpret_cast<const KeywordThresholdTable*>(kTableB.data()),
                                          static_cast<DWORD>(kTableB.size())),
                  S_OK);
        undisturbed = Contents(stream);
    }
    // The first pass makes the nth call fail and the second cuts it short. Each n starts from a
    // new stream, so the runs do not influence each other.
    for (const bool shorten : {false, true}) {
        long failed = 0;
        long writes = 0;
        for (long n = 1;; ++n) {
            SCOPED_TRACE(n);
            // The inner stream is kept apart from its wrapper, because the contents have to be
            // read afterwards without the injected fault.
            IStream* inner = Stream(stored);
            kxtest::FailingStream* stream = kxtest::FailingStream::Wrap(inner);
            if (shorten) {
                stream->ShortenCall(n);
            } else {
                stream->FailCall(n);
            }
            UserModelSectionHeader header = SectionHeader(0x0409, kPatternType, static_cast<uint32_t>(kModelB.size()));
            const HRESULT hr = ReplaceUserModelSection(allocator_, stream, &header, kModelB.data(),
                                                       reinterpret_cast<const KeywordThresholdTable*>(kTableB.data()),
                                                       static_cast<DWORD>(kTableB.size()));
            // Both values are taken before the wrapper is released, after which it must not be
            // used.
            const kxtest::StreamCall kind = stream->injected_call();
            const long calls = stream->calls();
            stream->Release();
            // Fewer than n calls means that the nth was never made and nothing was disturbed, so
            // the earlier rounds have covered the whole update. An update of 20 calls, for
            // example, ends the loop at n = 21.
            if (calls < n) break;
            // Counts the rounds whose disturbed call changes the stream, a write or a change of
            // size; the comparison adds 0 or 1.
            writes += kind == kxtest::StreamCall::kWrite || kind == kxtest::StreamCall::kSetSize;
            if (hr == S_OK) {
                // A call that failed must not be passed over. Only a shortened one may end in
                // success, where cutting it had no effect, and then the stream has to match the
                // undisturbed result.
                EXPECT_TRUE(shorten) << kxtest::StreamCallName(kind);
                EXPECT_EQ(Read(inner, 0x0409).model, kModelB);
                EXPECT_EQ(Contents(inner), undisturbed) << kxtest::StreamCallName(kind);
                continue;
            }
            ++failed;
            // The update may already have written when the fault came, so this holds only if it
            // puts the old bytes back before it returns.
            EXPECT_EQ(Contents(inner), stored) << kxtest::StreamCallName(kind);
            EXPECT_EQ(Read(inner, 0x0409).model, kModelA);
        }
        // Without this check the loop would also pass if it ended before a fault had been tried.
        EXPECT_GT(failed, 0);
        if (!shorten) {
            // Makes sure that faults really hit the writing part of the update, where restoring
            // matters, and not just the reads before it.
            EXPECT_GE(writes, 7) << "the append's and the rewrite's writes";
        }
    }
}

// Each stream operation under test, run on a stream built from `bytes`.
struct Operation {
    const char* name;
    Bytes bytes;
    // Returns the operation's own result unchanged and frees the blocks it was given, because the
    // tests below count what is left in the allocator.
    std::function<HRESULT(BlockAllocator&, IStream*)> run;
};

// The list shared by the three sweeps below, which disturb one stream call or one allocation at a
// time. An entry must succeed when left alone, since each sweep first runs it undisturbed to count
// its calls. An operation added here is covered by the three of them.
std::vector<Operation> Operations() {
    const Bytes two_sections =
        Concat({StreamHeaderBytes(), SectionBytes(0x0409, kTableA, kModelA), SectionBytes(0x0407, kTableB, kModelB)});
    auto read = [](BlockAllocator& allocator, IStream* stream) {
        // Asks for the second section, so the read has to step over the first and the calls for
        // that are disturbed too.
        UserModelSectionHeader header = SectionHeader(0x0407);
        BYTE* model = nullptr;
        DWORD model_size = 0;
        KeywordThresholdTable* table = nullptr;
        DWORD table_size = 0;
        const HRESULT hr = ReadUserModelSection(allocator, stream, &header, &model, &model_size, &table, &table_size);
        allocator.Free(model);
        allocator.Free(table);
        return hr;
    };
    auto append = [](BlockAllocator& allocator, IStream* stream) {
        // A language that the stream does not hold yet, so the append adds a third section.
        UserModelSectionHeader header = SectionHeader(0x040C, kPatternType, static_cast<uint32_t>(kModelB.size()));
        return AppendUserModelSection(allocator, stream, &header, kModelB.data(),
                                      reinterpret_cast<const KeywordThresholdTable*>(kTableA.data()),
                                      static_cast<DWORD>(kTableA.size()));
    };
    // Returns the operation for one language, so the same code serves with and without a match.
    // The language is captured by value because the returned function outlives this call.
    auto remove = [](uint16_t language) {
        return [language](BlockAllocator& allocator, IStream* stream) {
            UserModelSectionHeader header = SectionHeader(language);
            return RemoveUserModelSection(allocator, stream, &header);
        };
    };
    auto replace = [](uint16_t language) {
        return [language](BlockAllocator& allocator, IStream* stream) {
            UserModelSectionHeader header =
                SectionHeader(language, kPatternType, static_cast<uint32_t>(kModelB.size()));
            return ReplaceUserModelSection(allocator, stream, &header, kModelB.data(),
                                           reinterpret_cast<const KeywordThresholdTable*>(kTableA.data()),
                                           static_cast<DWORD>(kTableA.size()));
        };
    };
    auto list = [](BlockAllocator& allocator, IStream* stream) {
        BYTE* block = nullptr;
        DWORD bytes = 0;
        const HRESULT hr = ListUserModelSections(allocator, stream, &block, &bytes);
        allocator.Free(block);
        return hr;
    };
    return {
        {"ReadUserModelSection", two_sections, read},
        {"WriteStreamHeader",
         {},
         [](BlockAllocator&, IStream* stream) {
             // The bytes need a name of their own: the pointer taken from them must stay valid
             // during the call.
             const Bytes header = StreamHeaderBytes();
             return WriteStreamHeader(stream, reinterpret_cast<const UserModelStreamHeader*>(header.data()));
         }},
        {"AppendUserModelSection", two_sections, append},
        {"RemoveUserModelSection (a match)", two_sections, remove(0x0409)},
        {"RemoveUserModelSection (no match)", two_sections, remove(0x0410)},
        {"ReplaceUserModelSection (an earlier section)", two_sections, replace(0x0409)},
        {"ReplaceUserModelSection (a new language)", two_sections, replace(0x040C)},
        {"ListUserModelSections", two_sections, list},
        {"TruncateStream", two_sections, [](BlockAllocator&, IStream* stream) { return TruncateStream(stream); }},
        {"GetStreamSize", two_sections,
         [](BlockAllocator&, IStream* stream) {
             ULONGLONG size = 0;
             return GetStreamSize(stream, &size);
         }},
        {"SeekStream", two_sections,
         [](BlockAllocator&, IStream* stream) { return SeekStream(stream, kSeekFromStart, 64); }},
    };
}

// The first run counts the calls an operation makes, and the following runs fail them one after
// another, beginning with 1. The exact code has to come back, not a general E_FAIL. For Replace
// this means that restoring the stream must not cover up the code of the call that failed.
TEST_P(UserModelStream, EveryFailingStreamCallIsReturnedAsItsCode) {
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        kxtest::FailingStream* counting = kxtest::FailingStream::Wrap(Stream(op.bytes));
        ASSERT_EQ(op.run(allocator_, counting), S_OK);
        const long calls = counting->calls();
        counting->Release();
        ASSERT_GT(calls, 0);
        for (long n = 1; n <= calls; ++n) {
            kxtest::FailingStream* stream = kxtest::FailingStream::Wrap(Stream(op.bytes));
            stream->FailCall(n);
            const HRESULT hr = op.run(allocator_, stream);
            // Proves that the nth call was reached; otherwise the comparison below would say
            // nothing about a failing call.
            EXPECT_NE(stream->injected_call(), kxtest::StreamCall::kNone) << "call " << n;
            EXPECT_EQ(hr, stream->injected_code())
                << "call " << n << " (" << kxtest::StreamCallName(stream->injected_call()) << ")";
            stream->Release();
            // Checked in each round and not just in TearDown, so a leak is reported with the
            // operation that caused it.
            EXPECT_EQ(allocator_.live, 0);
        }
    }
}

// A read or write that moves fewer bytes than asked must count as a failure even where the stream
// reports no error, so the operations have to compare the counts.
TEST_P(UserModelStream, AShortReadOrWriteIsAFailure) {
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        kxtest::FailingStream* counting = kxtest::FailingStream::Wrap(Stream(op.bytes));
        ASSERT_EQ(op.run(allocator_, counting), S_OK);
        const long calls = counting->calls();
        counting->Release();
        for (long n = 1; n <= calls; ++n) {
            kxtest::FailingStream* stream = kxtest::FailingStream::Wrap(Stream(op.bytes));
            stream->ShortenCall(n);
            const HRESULT hr = op.run(allocator_, stream);
            const kxtest::StreamCall kind = stream->injected_call();
            // Other calls, such as a seek, move no bytes that could be cut short, so the operation
            // is expected to succeed as if undisturbed.
            if (kind == kxtest::StreamCall::kRead || kind == kxtest::StreamCall::kWrite) {
                EXPECT_EQ(hr, E_FAIL) << "call " << n << " (" << kxtest::StreamCallName(kind) << ")";
            } else {
                EXPECT_EQ(hr, S_OK) << "call " << n;
            }
            stream->Release();
        }
    }
}

TEST_P(UserModelStream, EveryFailedAllocationIsOutOfMemoryWithNothingLeft) {
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        // A separate allocator for each run starts its count at 0, so the nth allocation is that
        // of this operation alone. An operation that allocates nothing skips the loop below.
        CountingAllocator counting;
        ASSERT_EQ(op.run(counting, Stream(op.bytes)), S_OK);
        for (long n = 1; n <= counting.calls; ++n) {
            CountingAllocator failing;
            failing.fail_at = n;
            IStream* stream = Stream(op.bytes);
            EXPECT_EQ(op.run(failing, stream), E_OUTOFMEMORY) << "allocation " << n;
            EXPECT_EQ(failing.live, 0);
            // Sets an order for the operations: the memory they need is taken before the first
            // write, so running out of it needs no restoring.
            EXPECT_EQ(Contents(stream), op.bytes) << "nothing written before the memory ran out";
        }
    }
}

// Runs each test of the suite once per kind of stream, with names that end in Memory or File.
INSTANTIATE_TEST_SUITE_P(Streams, UserModelStream, testing::Values(StreamKind::kMemory, StreamKind::kFile), KindName);

}  // namespace
