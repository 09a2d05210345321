// The two stream kinds behave alike: seek origins, reads past the end,
// SetSize, Stat; the file-backed one keeps its bytes in the file.
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/file_system.h"
#include "platform/task_memory.h"
#include "platform_test_support.h"

namespace {

// Runs one set of tests over two kinds of IStream, one held in memory and one backed by a file in
// a scratch folder. A parameter carries the function that makes the stream; the fixture calls it
// before the test and releases the result afterwards. The tests go through the IStream interface,
// so a difference between the kinds shows up as a failure of one of them. Behavior that belongs to
// one kind is tested separately at the end.
struct StreamKind {
    const char* name;
    std::function<IStream*(const ScratchFolder&)> make;
};

// The null handle lets the stream allocate its own memory, and TRUE frees that memory with the
// last release. The folder is not used; the parameter is there to fit StreamKind.
IStream* MakeMemoryStream(const ScratchFolder&) {
    IStream* stream = nullptr;
    return SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ? stream : nullptr;
}

// STGM_CREATE starts from an empty file, matching the empty memory stream. A failure becomes null,
// which SetUp reports.
IStream* MakeFileStream(const ScratchFolder& scratch) {
    IStream* stream = nullptr;
    KxWideString path = Wide(scratch / "user_model_data.bin");
    return SUCCEEDED(SHCreateStreamOnFileEx(path.c_str(), STGM_READWRITE | STGM_CREATE, FILE_ATTRIBUTE_NORMAL, TRUE,
                                            nullptr, &stream))
               ? stream
               : nullptr;
}

LARGE_INTEGER Offset(LONGLONG value) {
    LARGE_INTEGER offset;
    offset.QuadPart = value;
    return offset;
}

ULARGE_INTEGER Size(ULONGLONG value) {
    ULARGE_INTEGER size;
    size.QuadPart = value;
    return size;
}

// Owns one reference to the stream. TearDown expects the count to fall to 0, so a test that gains
// a further reference must release it, or it fails there.
class StreamTest : public ::testing::TestWithParam<StreamKind> {
protected:
    void SetUp() override {
        stream_ = GetParam().make(scratch_);
        ASSERT_NE(stream_, nullptr);
    }
    void TearDown() override {
        if (stream_ != nullptr) {
            EXPECT_EQ(stream_->Release(), 0u);
        }
    }

    // The asserts leave only this helper, so a test goes on after a failed write, though it is
    // marked as failed.
    void WriteAll(const std::string& bytes) {
        ULONG written = 0;
        ASSERT_EQ(stream_->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
        ASSERT_EQ(written, bytes.size());
    }

    ULONGLONG Seek(LONGLONG offset, DWORD origin) {
        ULARGE_INTEGER position;
        // The odd start value makes a call that succeeds without storing the position visible.
        position.QuadPart = 0xDEAD;
        EXPECT_EQ(stream_->Seek(Offset(offset), origin, &position), S_OK);
        return position.QuadPart;
    }

    // With STATFLAG_NONAME no name is allocated, so there is nothing to free.
    ULONGLONG StatSize() {
        STATSTG stat;
        EXPECT_EQ(stream_->Stat(&stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(stat.pwcsName, nullptr);
        EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
        return stat.cbSize.QuadPart;
    }

    ScratchFolder scratch_;
    IStream* stream_ = nullptr;
};

TEST_P(StreamTest, SeekOriginsMoveThePosition) {
    WriteAll("0123456789");
    EXPECT_EQ(Seek(0, STREAM_SEEK_CUR), 10u);
    EXPECT_EQ(Seek(3, STREAM_SEEK_SET), 3u);
    EXPECT_EQ(Seek(2, STREAM_SEEK_CUR), 5u);
    // Four back from the end of ten bytes is 6. The read of one byte then moves the position to 7,
    // the value expected again after the two refused seeks.
    EXPECT_EQ(Seek(-4, STREAM_SEEK_END), 6u);
    char byte = 0;
    ULONG read = 0;
    ASSERT_EQ(stream_->Read(&byte, 1, &read), S_OK);
    EXPECT_EQ(byte, '6');
    // Before the start is refused and the position stays.
    EXPECT_EQ(stream_->Seek(Offset(-11), STREAM_SEEK_END, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream_->Seek(Offset(0), 7, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(Seek(0, STREAM_SEEK_CUR), 7u);
}

TEST_P(StreamTest, ReadsPastTheEndReturnWhatThereIs) {
    WriteAll("abcdef");
    Seek(4, STREAM_SEEK_SET);
    char buffer[16] = {};
    // Starts at 99 so that the count must come from the call.
    ULONG read = 99;
    // Six bytes from position 4 leave two. The short read still returns S_OK, so a caller finds
    // the end by the count and not by the status.
    ASSERT_EQ(stream_->Read(buffer, sizeof(buffer), &read), S_OK);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(std::string(buffer, read), "ef");
    ASSERT_EQ(stream_->Read(buffer, sizeof(buffer), &read), S_OK);
    EXPECT_EQ(read, 0u);
    // Far beyond the end: still nothing, no failure.
    Seek(1000, STREAM_SEEK_SET);
    ASSERT_EQ(stream_->Read(buffer, sizeof(buffer), &read), S_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(stream_->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
}

TEST_P(StreamTest, WritingPastTheEndFillsTheGapWithZeros) {
    WriteAll("ab");
    Seek(5, STREAM_SEEK_SET);
    WriteAll("z");
    EXPECT_EQ(StatSize(), 6u);
    Seek(0, STREAM_SEEK_SET);
    char buffer[6];
    ULONG read = 0;
    ASSERT_EQ(stream_->Read(buffer, sizeof(buffer), &read), S_OK);
    // The length is passed because the text contains zeros, at which a plain literal would end.
    EXPECT_EQ(std::string(buffer, read), std::string("ab\0\0\0z", 6));
}

TEST_P(StreamTest, SetSizeCutsAndGrowsAndKeepsThePosition) {
    WriteAll("0123456789");
    Seek(8, STREAM_SEEK_SET);
    ASSERT_EQ(stream_->SetSize(Size(4)), S_OK);
    EXPECT_EQ(StatSize(), 4u);
    // The position stays at 8 although the stream now ends at 4.
    EXPECT_EQ(Seek(0, STREAM_SEEK_CUR), 8u);
    ASSERT_EQ(stream_->SetSize(Size(0)), S_OK);
    EXPECT_EQ(StatSize(), 0u);
    // The size went to 0 first, so the three bytes gained here must read as zeros and not as the
    // old digits. The buffer starts with ones to make that visible.
    ASSERT_EQ(stream_->SetSize(Size(3)), S_OK);
    Seek(0, STREAM_SEEK_SET);
    char buffer[4] = {1, 1, 1, 1};
    ULONG read = 0;
    ASSERT_EQ(stream_->Read(buffer, sizeof(buffer), &read), S_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));
}

TEST_P(StreamTest, StatChecksItsArguments) {
    EXPECT_EQ(stream_->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
    STATSTG stat;
    EXPECT_EQ(stream_->Stat(&stat, 7), STG_E_INVALIDFLAG);
    // With a name requested, any name is task memory for the caller.
    long blocks = KxTaskMemoryLiveBlocks();
    ASSERT_EQ(stream_->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // The name may be null for a stream without one, and CoTaskMemFree accepts null. The count of
    // live blocks shows that nothing else was left allocated.
    CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), blocks);
}

TEST_P(StreamTest, CopyToMovesBytesToAnotherStream) {
    WriteAll("copy these bytes");
    Seek(5, STREAM_SEEK_SET);
    IStream* target = SHCreateMemStream(nullptr, 0);
    ASSERT_NE(target, nullptr);
    ULARGE_INTEGER read, written;
    // The text has 16 bytes and the copy starts at the current position 5, so 11 are moved though
    // 100 were asked for. Running out of bytes is no failure.
    ASSERT_EQ(stream_->CopyTo(target, Size(100), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 11u);
    EXPECT_EQ(written.QuadPart, 11u);
    STATSTG stat;
    ASSERT_EQ(target->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 11u);
    target->Release();
}

TEST_P(StreamTest, AnswersItsInterfaces) {
    void* object = nullptr;
    ASSERT_EQ(stream_->QueryInterface(IID_ISequentialStream, &object), S_OK);
    EXPECT_EQ(object, static_cast<ISequentialStream*>(stream_));
    // QueryInterface added a reference, which goes back here so that TearDown still sees 0.
    static_cast<IUnknown*>(object)->Release();
    // The pointer still holds the earlier result, so null afterwards shows that the refused
    // request clears it.
    EXPECT_EQ(stream_->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest,
                         ::testing::Values(StreamKind{"Memory", MakeMemoryStream}, StreamKind{"File", MakeFileStream}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileStream, KeepsItsBytesInTheFile) {
    ScratchFolder scratch;
    KxWideString path = Wide(scratch / "data.bin");
    IStream* stream = nullptr;
    ASSERT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_READWRITE | STGM_CREATE, 0, TRUE, nullptr, &stream), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("persisted", 9, &written), S_OK);
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // The file stream reports the path it was opened with.
    EXPECT_EQ(KxWideStringView(stat.pwcsName), KxWideStringView(path));
    CoTaskMemFree(stat.pwcsName);
    // The stream is released before the file is read by other means, so the check covers what
    // remains after closing.
    stream->Release();
    EXPECT_EQ(ReadFile(scratch / "data.bin"), "persisted");

    // Opened again without STGM_CREATE the bytes are there.
    ASSERT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_READ, 0, FALSE, nullptr, &stream), S_OK);
    char buffer[16];
    ULONG read = 0;
    ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "persisted");
    // A read-only stream refuses writes with the file system's code.
    EXPECT_EQ(stream->Write("x", 1, &written), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    stream->Release();
}

TEST(FileStream, OpeningChecksTheFile) {
    ScratchFolder scratch;
    KxWideString missing = Wide(scratch / "missing.bin");
    // The non-null start value shows that a failed open clears the pointer.
    IStream* stream = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(SHCreateStreamOnFileEx(missing.c_str(), STGM_READ, 0, FALSE, nullptr, &stream),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(stream, nullptr);
    KxWideString in_missing_folder = Wide(scratch / "no/such/data.bin");
    // A missing folder gives another code than a missing file, and STGM_CREATE does not create the
    // folders.
    EXPECT_EQ(
        SHCreateStreamOnFileEx(in_missing_folder.c_str(), STGM_READWRITE | STGM_CREATE, 0, TRUE, nullptr, &stream),
        HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    // fCreate without STGM_CREATE opens or creates and keeps what is there.
    WriteFile(scratch / "kept.bin", "kept");
    KxWideString kept = Wide(scratch / "kept.bin");
    ASSERT_EQ(SHCreateStreamOnFileEx(kept.c_str(), STGM_READWRITE, 0, TRUE, nullptr, &stream), S_OK);
    stream->Release();
    EXPECT_EQ(ReadFile(scratch / "kept.bin"), "kept");
}

TEST(MemoryStream, ClonesShareTheBytesWithTheirOwnPosition) {
    const BYTE initial[] = {'a', 'b', 'c'};
    IStream* stream = SHCreateMemStream(initial, sizeof(initial));
    ASSERT_NE(stream, nullptr);
    IStream* clone = nullptr;
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    ULONG written = 0;
    // The clone was made at position 0, and moving the original to the end leaves it there. It
    // then reads the d appended through the original along with the first three bytes.
    stream->Seek(Offset(0), STREAM_SEEK_END, nullptr);
    ASSERT_EQ(stream->Write("d", 1, &written), S_OK);
    char buffer[8];
    ULONG read = 0;
    ASSERT_EQ(clone->Read(buffer, sizeof(buffer), &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "abcd");
    clone->Release();
    stream->Release();
}

}  // namespace
