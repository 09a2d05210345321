// Binary compatibility: a caller that knows the interfaces only as the
// platform's C tables of function pointers reaches the right methods, and
// the records keep the platform's layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/com_base.h"
#include "platform/file_system.h"
#include "platform/media_foundation.h"
#include "platform/stream.h"
#include "platform_test_support.h"

namespace {

// The C view of IStream: ISequentialStream's two methods, then IStream's
// nine, after IUnknown's three. Written here as a C caller declares it.
struct IStreamVtbl {
    // The order of the members is the contract: swapping two would send a call to the wrong
    // method. The object pointer, implicit in C++, is the explicit first argument.
    HRESULT (*QueryInterface)(void* self, REFIID riid, void** object);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    HRESULT (*Read)(void* self, void* pv, ULONG cb, ULONG* pcbRead);
    HRESULT (*Write)(void* self, const void* pv, ULONG cb, ULONG* pcbWritten);
    HRESULT (*Seek)(void* self, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position);
    HRESULT (*SetSize)(void* self, ULARGE_INTEGER size);
    HRESULT (*CopyTo)(void* self, IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written);
    HRESULT (*Commit)(void* self, DWORD flags);
    HRESULT (*Revert)(void* self);
    HRESULT (*LockRegion)(void* self, ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type);
    HRESULT (*UnlockRegion)(void* self, ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type);
    HRESULT (*Stat)(void* self, STATSTG* stat, DWORD flags);
    HRESULT (*Clone)(void* self, IStream** clone);
};

// An object with virtual methods starts with a pointer to its method table, so its first
// pointer-sized word is read as the table's address. The caller must pass the interface pointer
// itself, because an object with several interfaces can have a different table behind each.
template <typename Vtbl>
const Vtbl* TableOf(void* object) {
    return *static_cast<const Vtbl* const*>(object);
}

TEST(BinaryLayout, StreamMethodsSitInThePlatformsSlots) {
    IStream* stream = SHCreateMemStream(nullptr, 0);
    ASSERT_NE(stream, nullptr);
    const IStreamVtbl* table = TableOf<IStreamVtbl>(stream);
    ULONG written = 0;
    ASSERT_EQ(table->Write(stream, "abcdef", 6, &written), S_OK);
    // Six bytes cut to four leave "abcd"; from position 1 the eight-byte read then finds only
    // three, "bcd". It still returns S_OK, so the count in read tells how much of buffer is
    // filled.
    ULARGE_INTEGER size;
    size.QuadPart = 4;
    ASSERT_EQ(table->SetSize(stream, size), S_OK);
    LARGE_INTEGER move;
    move.QuadPart = 1;
    ULARGE_INTEGER position;
    ASSERT_EQ(table->Seek(stream, move, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 1u);
    char buffer[8];
    ULONG read = 0;
    ASSERT_EQ(table->Read(stream, buffer, sizeof(buffer), &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), "bcd");
    STATSTG stat;
    ASSERT_EQ(table->Stat(stream, &stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    EXPECT_EQ(table->LockRegion(stream, size, size, LOCK_WRITE), STG_E_INVALIDFUNCTION);
    // Zero shows that the test held the last reference, so neither stream nor table may be used
    // after this call.
    EXPECT_EQ(table->Release(stream), 0u);
}

struct IMFMediaBufferVtbl {
    HRESULT (*QueryInterface)(void* self, REFIID riid, void** object);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    HRESULT (*Lock)(void* self, BYTE** buffer, DWORD* max_length, DWORD* current_length);
    HRESULT (*Unlock)(void* self);
    HRESULT (*GetCurrentLength)(void* self, DWORD* length);
    HRESULT (*SetCurrentLength)(void* self, DWORD length);
    HRESULT (*GetMaxLength)(void* self, DWORD* length);
};

// Capacity 32 and length 12 differ, so a mix-up of the two getters, which share one signature,
// would show in the values.
TEST(BinaryLayout, MediaBufferMethodsSitInThePlatformsSlots) {
    IMFMediaBuffer* buffer = nullptr;
    ASSERT_EQ(MFCreateMemoryBuffer(32, &buffer), S_OK);
    const IMFMediaBufferVtbl* table = TableOf<IMFMediaBufferVtbl>(buffer);
    ASSERT_EQ(table->SetCurrentLength(buffer, 12), S_OK);
    DWORD length = 0;
    ASSERT_EQ(table->GetMaxLength(buffer, &length), S_OK);
    EXPECT_EQ(length, 32u);
    ASSERT_EQ(table->GetCurrentLength(buffer, &length), S_OK);
    EXPECT_EQ(length, 12u);
    BYTE* data = nullptr;
    ASSERT_EQ(table->Lock(buffer, &data, nullptr, nullptr), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(table->Unlock(buffer), S_OK);
    EXPECT_EQ(table->Release(buffer), 0u);
}

// IMFMediaType: thirty IMFAttributes methods after IUnknown, then its own
// five. Only the slots the test calls are typed; the rest are placeholders.
struct IMFMediaTypeVtbl {
    HRESULT (*QueryInterface)(void* self, REFIID riid, void** object);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    // Placeholders stand for methods that are not called, so their counts must be exact. With
    // IUnknown in slots 0 to 2, these four take 3 to 6 and GetUINT32 lands in 7; the next 13 put
    // SetUINT32 in 21, the 8 after it put GetCount in 30, and the last 2 put GetMajorType in 33.
    void* attributes_0_to_3[4];  // GetItem, GetItemType, CompareItem, Compare
    HRESULT (*GetUINT32)(void* self, REFGUID key, UINT32* value);
    void* attributes_5_to_17[13];  // GetUINT64 ... DeleteAllItems
    HRESULT (*SetUINT32)(void* self, REFGUID key, UINT32 value);
    void* attributes_19_to_26[8];  // SetUINT64 ... UnlockStore
    HRESULT (*GetCount)(void* self, UINT32* count);
    void* attributes_28_to_29[2];  // GetItemByIndex, CopyAllItems
    HRESULT (*GetMajorType)(void* self, GUID* major);
    HRESULT (*IsCompressedFormat)(void* self, BOOL* compressed);
    void* own_2_to_4[3];  // IsEqual, GetRepresentation, FreeRepresentation
};

TEST(BinaryLayout, MediaTypeMethodsSitInThePlatformsSlots) {
    IMFMediaType* type = nullptr;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    const IMFMediaTypeVtbl* table = TableOf<IMFMediaTypeVtbl>(type);
    ASSERT_EQ(table->SetUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 4), S_OK);
    UINT32 value = 0;
    ASSERT_EQ(table->GetUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, &value), S_OK);
    EXPECT_EQ(value, 4u);
    // The attribute set above is the only one, so the count is 1 and the major type, itself an
    // attribute, is reported as not found.
    UINT32 count = 0;
    ASSERT_EQ(table->GetCount(type, &count), S_OK);
    EXPECT_EQ(count, 1u);
    GUID major;
    EXPECT_EQ(table->GetMajorType(type, &major), MF_E_ATTRIBUTENOTFOUND);
    BOOL compressed = FALSE;
    ASSERT_EQ(table->IsCompressedFormat(type, &compressed), S_OK);
    EXPECT_TRUE(compressed);
    EXPECT_EQ(table->Release(type), 0u);
}

TEST(BinaryLayout, RecordsKeepThePlatformsLayout) {
    // The fields add up to 2 + 2 + 4 + 4 + 2 + 2 + 2 = 18 bytes; ordinary 4-byte alignment would
    // pad that to 20, so the record has to be packed.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nBlockAlign), 12u);
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(FILETIME), 8u);
    EXPECT_EQ(sizeof(LARGE_INTEGER), 8u);
    // 44 bytes of attributes, times and sizes, then 260 + 14 characters of two bytes each: a
    // four-byte character type would break this.
    EXPECT_EQ(sizeof(WIN32_FIND_DATAW), 592u);
    // STATSTG begins with a pointer, so these numbers need a 64-bit build: 8 for the name, 4 for
    // the type and 4 of padding put cbSize at 16; its 8 bytes, three 8-byte times and two 4-byte
    // fields put clsid at 56.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(sizeof(STATSTG), 80u);
        EXPECT_EQ(offsetof(STATSTG, cbSize), 16u);
        EXPECT_EQ(offsetof(STATSTG, clsid), 56u);
    }
    // The interface identifiers are the platform's.
    WCHAR text[kKxGuidStringLength + 1];
    KxGuidToString(IID_IStream, text);
    EXPECT_EQ(KxWideStringView(text), KxWideStringView(u"{0000000C-0000-0000-C000-000000000046}"));
}

// A positive code goes into the low 16 bits under 0x80070000, so 31 becomes 0x8007001F; zero and
// negative values come back as they are. FAILED looks only at the sign, so a raw code such as 2
// has to be converted before it is tested.
TEST(ComBase, HresultFromWin32) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), static_cast<HRESULT>(0x8007001Fu));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), static_cast<HRESULT>(0x80070008u));
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(E_FAIL), E_FAIL) << "an HRESULT passes unchanged";
    EXPECT_TRUE(FAILED(E_OUTOFMEMORY));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(SUCCEEDED(ERROR_FILE_NOT_FOUND)) << "a plain Win32 code reads as success";
}

KX_DEFINE_GUID(kAdapterInterface, 0xA13F4E6A, 0x3BC5, 0x46B4, 0x88, 0xFB, 0xF3, 0x90, 0x14, 0xB5, 0x1A, 0xC9);

TEST(ComBase, GuidTextRoundTrips) {
    const GUID& guid = kAdapterInterface;
    WCHAR text[kKxGuidStringLength + 1];
    KxGuidToString(guid, text);
    EXPECT_EQ(KxWideStringView(text), KxWideStringView(u"{A13F4E6A-3BC5-46B4-88FB-F39014B51AC9}"));
    GUID back;
    // Parsing takes lower-case digits although formatting writes upper-case ones. The texts
    // rejected below lack the braces, lack one digit, hold a non-hex letter, or go on after the
    // closing brace.
    ASSERT_TRUE(KxGuidFromString(u"{a13f4e6a-3bc5-46b4-88fb-f39014b51ac9}", &back));
    EXPECT_TRUE(IsEqualGUID(back, guid));
    for (const char16_t* bad :
         {u"A13F4E6A-3BC5-46B4-88FB-F39014B51AC9", u"{A13F4E6A-3BC5-46B4-88FB-F39014B51AC}",
          u"{A13F4E6A-3BC5-46B4-88FB-F39014B51ACG}", u"{A13F4E6A-3BC5-46B4-88FB-F39014B51AC9}x"}) {
        EXPECT_FALSE(KxGuidFromString(bad, &back)) << Narrow(bad);
    }
}

// S_FALSE still counts as an initialisation, while the refused change of mode does not, so the
// thread needs exactly two CoUninitialize calls to be back where it started.
TEST(ComBase, InitialisationCounts) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
}

}  // namespace
