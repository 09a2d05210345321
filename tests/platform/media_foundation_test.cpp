// Media types answer the audio attributes they were made from; media
// buffers lock, unlock and keep their lengths.
#include "platform/media_foundation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/task_memory.h"

namespace {

// The capture format the module reports: note the average rate and block
// alignment of a two-byte sample counted twice.
WAVEFORMATEX CaptureFormat() {
    WAVEFORMATEX format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 16000;
    // 16000 samples times a block of 4 bytes. One 16-bit channel would normally give a block of 2
    // and a rate of 32000, so a call that recalculated these fields instead of keeping them would
    // fail the tests below.
    format.nAvgBytesPerSec = 64000;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

// Gives each test a fresh, empty media type and checks its reference count at the end. Release
// returns the references that remain, so 0 in TearDown shows that neither the test nor the calls
// it made kept one.
class MediaTypeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFCreateMediaType(&type_), S_OK); }
    void TearDown() override { EXPECT_EQ(type_->Release(), 0u); }
    IMFMediaType* type_ = nullptr;
};

TEST_F(MediaTypeTest, AnswersTheAudioAttributesOfTheFormat) {
    WAVEFORMATEX format = CaptureFormat();
    ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type_, &format, sizeof(format)), S_OK);
    // Holds pointers to the keys, which are global constants, so the GUIDs are not copied.
    struct Row {
        const GUID* key;
        UINT32 value;
    } rows[] = {
        {&MF_MT_AUDIO_NUM_CHANNELS, 1},
        {&MF_MT_AUDIO_SAMPLES_PER_SECOND, 16000},
        {&MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 64000},
        {&MF_MT_AUDIO_BLOCK_ALIGNMENT, 4},
        {&MF_MT_AUDIO_BITS_PER_SAMPLE, 16},
        {&MF_MT_ALL_SAMPLES_INDEPENDENT, 1},
    };
    for (const Row& row : rows) {
        UINT32 value = 0;
        EXPECT_EQ(type_->GetUINT32(*row.key, &value), S_OK);
        EXPECT_EQ(value, row.value);
    }
    GUID major, subtype;
    ASSERT_EQ(type_->GetMajorType(&major), S_OK);
    EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Audio));
    ASSERT_EQ(type_->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_TRUE(IsEqualGUID(subtype, MFAudioFormat_PCM));
    // Starts as TRUE so that the FALSE for PCM must come from the call.
    BOOL compressed = TRUE;
    ASSERT_EQ(type_->IsCompressedFormat(&compressed), S_OK);
    EXPECT_FALSE(compressed);

    // And back to the record it came from.
    WAVEFORMATEX* back = nullptr;
    UINT32 size = 0;
    // The call allocates the record and passes ownership to the caller, who has to free it with
    // CoTaskMemFree.
    ASSERT_EQ(MFCreateWaveFormatExFromMFMediaType(type_, &back, &size, 0), S_OK);
    EXPECT_EQ(size, sizeof(WAVEFORMATEX));
    // A byte-for-byte match means the unusual rate and block alignment survive the round trip.
    EXPECT_EQ(std::memcmp(back, &format, sizeof(format)), 0);
    CoTaskMemFree(back);
}

TEST_F(MediaTypeTest, InitialisingReplacesEarlierAttributes) {
    // A key that a wave format does not set. Its absence afterwards shows that initialising clears
    // the whole type first, and does not just overwrite the keys it knows.
    ASSERT_EQ(type_->SetUINT32(MF_MT_SAMPLE_SIZE, 7), S_OK);
    WAVEFORMATEX format = CaptureFormat();
    ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type_, &format, sizeof(format)), S_OK);
    UINT32 value = 0;
    EXPECT_EQ(type_->GetUINT32(MF_MT_SAMPLE_SIZE, &value), MF_E_ATTRIBUTENOTFOUND);
}

TEST_F(MediaTypeTest, RefusesABadFormatRecord) {
    WAVEFORMATEX format = CaptureFormat();
    EXPECT_EQ(MFInitMediaTypeFromWaveFormatEx(type_, nullptr, sizeof(format)), E_POINTER);
    // 12 bytes are fewer than the record itself takes, so its last fields would lie outside the
    // size given.
    EXPECT_EQ(MFInitMediaTypeFromWaveFormatEx(type_, &format, 12), E_INVALIDARG);
    // The record now claims four bytes beyond its own size, while the size passed covers only the
    // record.
    format.cbSize = 4;  // extra bytes that are not there
    EXPECT_EQ(MFInitMediaTypeFromWaveFormatEx(type_, &format, sizeof(format)), E_INVALIDARG);
}

TEST_F(MediaTypeTest, TypedReadsTellMissingFromMistyped) {
    ASSERT_EQ(type_->SetString(MF_MT_USER_DATA, KX_WSTR("text")), S_OK);
    UINT32 value = 0;
    EXPECT_EQ(type_->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &value), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(type_->GetUINT32(MF_MT_USER_DATA, &value), MF_E_INVALIDTYPE);
    WCHAR small[3];
    // "text" needs five characters with its terminator, so three are refused.
    EXPECT_EQ(type_->GetString(MF_MT_USER_DATA, small, 3, nullptr), E_NOT_SUFFICIENT_BUFFER);
    WCHAR text[8];
    UINT32 length = 0;
    ASSERT_EQ(type_->GetString(MF_MT_USER_DATA, text, 8, &length), S_OK);
    // The length leaves out the terminator, unlike the capacity passed in.
    EXPECT_EQ(length, 4u);
    UINT32 count = 0;
    ASSERT_EQ(type_->GetCount(&count), S_OK);
    // Still only the string: the failed reads above created no entries.
    EXPECT_EQ(count, 1u);
}

TEST_F(MediaTypeTest, CopiesAndComparesAttributes) {
    WAVEFORMATEX format = CaptureFormat();
    ASSERT_EQ(MFInitMediaTypeFromWaveFormatEx(type_, &format, sizeof(format)), S_OK);
    IMFMediaType* other = nullptr;
    ASSERT_EQ(MFCreateMediaType(&other), S_OK);
    ASSERT_EQ(type_->CopyAllItems(other), S_OK);
    DWORD flags = 0;
    EXPECT_EQ(type_->IsEqual(other, &flags), S_OK);
    // Changes a single attribute of the copy, so any difference reported next comes from it alone.
    ASSERT_EQ(other->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 8000), S_OK);
    // S_FALSE is a success code, so SUCCEEDED() cannot tell equal types from different ones. The
    // flags name the parts that still match; the flag for format data is missing because the
    // sample rate differs.
    EXPECT_EQ(type_->IsEqual(other, &flags), S_FALSE);
    EXPECT_EQ(flags, static_cast<DWORD>(MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                                        MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA));
    BOOL same = TRUE;
    ASSERT_EQ(type_->Compare(other, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_FALSE(same);
    other->Release();
}

TEST(MediaBuffer, LockUnlockAndLengths) {
    IMFMediaBuffer* buffer = nullptr;
    ASSERT_EQ(MFCreateMemoryBuffer(64, &buffer), S_OK);
    BYTE* data = nullptr;
    // 99 is a marker: the 0 checked below must have been written by Lock.
    DWORD max = 0, current = 99;
    ASSERT_EQ(buffer->Lock(&data, &max, &current), S_OK);
    EXPECT_EQ(max, 64u);
    EXPECT_EQ(current, 0u);
    // Writing through the pointer does not change the buffer's length. The writer has to report it
    // with SetCurrentLength, as done below.
    std::memset(data, 0x5A, 10);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    // The single Lock is already released, so one more Unlock is refused.
    EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);
    // One past the capacity of 64. The full 64 would be the largest length possible.
    EXPECT_EQ(buffer->SetCurrentLength(65), E_INVALIDARG);
    ASSERT_EQ(buffer->SetCurrentLength(10), S_OK);
    ASSERT_EQ(buffer->GetCurrentLength(&current), S_OK);
    EXPECT_EQ(current, 10u);
    EXPECT_EQ(buffer->Lock(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(buffer->Release(), 0u);
}

TEST(MediaBuffer, SampleBufferHoldsTheSamples) {
    const int16_t samples[] = {1, -2, 32767, -32768};
    IMFMediaBuffer* buffer = nullptr;
    // The 4 counts samples, not bytes: four 16-bit samples make a current length of 8 bytes, which
    // is set from the start.
    ASSERT_EQ(KxCreateSampleBuffer(samples, 4, &buffer), S_OK);
    BYTE* data = nullptr;
    DWORD current = 0;
    // The maximum length is optional and may be null; the data pointer is not, as the previous
    // test shows.
    ASSERT_EQ(buffer->Lock(&data, nullptr, &current), S_OK);
    ASSERT_EQ(current, sizeof(samples));
    EXPECT_EQ(std::memcmp(data, samples, sizeof(samples)), 0);
    buffer->Unlock();
    buffer->Release();
    EXPECT_EQ(KxCreateSampleBuffer(nullptr, 4, &buffer), E_POINTER);
}

TEST(PropVariant, CopyAndClearOwnTheirMemory) {
    // The counter covers more than this test, so the checks compare with this starting value and
    // not with zero.
    long blocks = KxTaskMemoryLiveBlocks();
    PROPVARIANT text;
    PropVariantInit(&text);
    text.vt = VT_LPWSTR;
    // Points at a literal that task memory does not own, so text must never go to
    // PropVariantClear, which would try to free it.
    text.pwszVal = const_cast<LPWSTR>(KX_WSTR("abc"));
    PROPVARIANT copy;
    // The destination is not initialised: the copy overwrites it without releasing what it held,
    // so a value in use must be cleared first.
    ASSERT_EQ(PropVariantCopy(&copy, &text), S_OK);
    EXPECT_NE(copy.pwszVal, text.pwszVal);
    // The one new block is the copied string, which PropVariantClear gives back below.
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), blocks + 1);
    ASSERT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(KxTaskMemoryLiveBlocks(), blocks);
    PROPVARIANT odd;
    PropVariantInit(&odd);
    // A type tag the copy does not know is refused, since it could not tell what memory the value
    // owns.
    odd.vt = 0x7777;
    EXPECT_EQ(PropVariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
}

}  // namespace
