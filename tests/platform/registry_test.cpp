// The registry over a .reg file: reads with the platform's codes, writes
// that keep the file whole, malformed files refused with file and line.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/reg_file.h"
#include "platform_test_support.h"

namespace {

// Runs the registry calls against a .reg file in a scratch folder, which KXVEDRA_REGISTRY names
// for the length of a test. Many tests write the file as text, read it through RegGetValueW and
// compare status, size, type and data; the write tests go the other way and look at the bytes on
// disk. Two parameterized suites build on the same fixture, one for status codes and one for
// malformed text. The RegFile tests at the end use neither file nor handles and call the parser
// and formatter directly on strings.
constexpr char kConfigKey[] = "System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config";
// The same path as kConfigKey, which goes into the file's text while this one goes to the calls.
// The two must stay equal, or reads of the written key end in ERROR_FILE_NOT_FOUND.
const WCHAR* const kConfigKeyW = KX_WSTR("System\\ControlSet001\\Control\\KxVedraSoundModelDll\\Config");

// Gives a test its own registry file. The constructor only picks the path and sets the variable,
// so a test that writes nothing starts without a file, which AMissingFileIsAnEmptyRegistry relies
// on.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() : file_(scratch_ / "registry.reg"), env_("KXVEDRA_REGISTRY", file_) {}

    void WriteRegistry(const std::string& text) { WriteFile(file_, text); }

    // A file with the adapter's configuration key.
    void WriteConfig() {
        // The values are picked for the read tests: a dword, a four-byte binary that can pass as a
        // dword, a three-byte binary that cannot, a string with escaped backslashes, and the key's
        // default value, written as @. The lines end in CR LF, which
        // AnEditedFileKeepsItsEncodingAndOtherKeys expects to find again after a write.
        WriteRegistry(std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\") + kConfigKey +
                      "]\r\n"
                      "\"MaxNumKeywords\"=dword:00000003\r\n"
                      "\"DumpSoundModelData\"=hex:01,00,00,00\r\n"
                      "\"Odd\"=hex:01,00,00\r\n"
                      "\"BaseSoundModelRootDirPath\"=\"C:\\\\Models\\\\Base\"\r\n"
                      "@=\"default text\"\r\n");
    }

    // The order of these members matters. file_ is built from scratch_ and env_ from file_, and
    // members are initialized in the order of declaration. Destruction runs backwards, so the
    // variable is restored before the folder is removed.
    ScratchFolder scratch_;
    std::string file_;
    ScopedEnv env_;
};

TEST_F(RegistryTest, ReadsTheTypesOfTheEditorFormat) {
    WriteConfig();
    DWORD value = 0, size = sizeof(value), type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, &type, &value,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

    WCHAR text[100];
    // Sizes are counted in bytes, not characters, so this offers 200.
    size = sizeof(text);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("BaseSoundModelRootDirPath"), RRF_RT_REG_SZ, &type,
                           text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(Narrow(text), "C:\\Models\\Base");
    // The size includes the terminator: C:\Models\Base has 14 characters, so 15 units of two bytes
    // make 30.
    EXPECT_EQ(size, (14u + 1u) * 2u);

    size = sizeof(text);
    // A null value name reads the key's default value, the @ line of the file. The type pointer
    // may be null when the caller does not need it.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, nullptr, RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(Narrow(text), "default text");
}

TEST_F(RegistryTest, NamesCompareWithoutCase) {
    WriteConfig();
    DWORD value = 0, size = sizeof(value);
    // Both the key path and the value name differ in case from the text in the file.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, KX_WSTR("SYSTEM\\controlset001\\CONTROL\\kxvedrasoundmodeldll\\config"),
                           KX_WSTR("maxnumkeywords"), RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
}

// One typed read and the code the platform gives for it.
struct ReadCase {
    const char* name;
    const WCHAR* sub_key;
    const WCHAR* value;
    DWORD flags;
    DWORD capacity;
    LSTATUS status;
    DWORD size_after;  // *pcbData on return
};

// Joins the fixture with the table below, so a row gets its own scratch folder and a freshly
// written configuration.
class RegistryReadCodes : public RegistryTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RegistryReadCodes, GiveThePlatformsCode) {
    WriteConfig();
    const ReadCase& row = GetParam();
    // The capacity in a row is passed on as the size of this buffer, so a new row must not go
    // above 64.
    uint8_t buffer[64];
    std::memset(buffer, 0xAB, sizeof(buffer));
    DWORD size = row.capacity;
    // The size goes in as the capacity and comes back changed or not, depending on the outcome, so
    // a row states both values.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, row.sub_key, row.value, row.flags, nullptr, buffer, &size), row.status);
    EXPECT_EQ(size, row.size_after);
}

// RRF_RT_REG_DWORD accepts the dword type alone, while RRF_RT_DWORD also takes binary data, which
// must then be four bytes long. So hex:01,00,00,00 succeeds with the wider flag and is an
// unsupported type with the narrow one, and the three bytes of Odd give a datatype mismatch. The
// failing rows leave the size as passed in, except BufferTooSmall, which offers 10 and gets back
// the 30 bytes needed. The name of a row becomes part of the test name, so it must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Registry, RegistryReadCodes,
    ::testing::Values(
        ReadCase{"MissingValue", kConfigKeyW, KX_WSTR("VedraAppId"), RRF_RT_REG_DWORD, 4, ERROR_FILE_NOT_FOUND, 4},
        ReadCase{"MissingKey", KX_WSTR("System\\Nowhere"), KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, 4,
                 ERROR_FILE_NOT_FOUND, 4},
        ReadCase{"BufferTooSmall", kConfigKeyW, KX_WSTR("BaseSoundModelRootDirPath"), RRF_RT_REG_SZ, 10,
                 ERROR_MORE_DATA, 30},
        ReadCase{"StringAsDword", kConfigKeyW, KX_WSTR("BaseSoundModelRootDirPath"), RRF_RT_REG_DWORD, 4,
                 ERROR_UNSUPPORTED_TYPE, 4},
        ReadCase{"DwordAsString", kConfigKeyW, KX_WSTR("MaxNumKeywords"), RRF_RT_REG_SZ, 64, ERROR_UNSUPPORTED_TYPE,
                 64},
        ReadCase{"BinaryNotAcceptedAsDwordAlone", kConfigKeyW, KX_WSTR("DumpSoundModelData"), RRF_RT_REG_DWORD, 4,
                 ERROR_UNSUPPORTED_TYPE, 4},
        ReadCase{"FourByteBinaryAsDword", kConfigKeyW, KX_WSTR("DumpSoundModelData"), RRF_RT_DWORD, 4, ERROR_SUCCESS,
                 4},
        ReadCase{"ThreeByteBinaryAsDword", kConfigKeyW, KX_WSTR("Odd"), RRF_RT_DWORD, 4, ERROR_DATATYPE_MISMATCH, 4},
        ReadCase{"ThreeByteBinaryAsBinary", kConfigKeyW, KX_WSTR("Odd"), RRF_RT_REG_BINARY, 4, ERROR_SUCCESS, 3},
        ReadCase{"AnyType", kConfigKeyW, KX_WSTR("MaxNumKeywords"), RRF_RT_ANY, 8, ERROR_SUCCESS, 4},
        ReadCase{"NoTypeFlag", kConfigKeyW, KX_WSTR("MaxNumKeywords"), 0, 4, ERROR_INVALID_PARAMETER, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, SizeQueryAndZeroOnFailure) {
    WriteConfig();
    DWORD size = 0;
    // Without a data buffer the call succeeds and reports the size a buffer needs, so a caller can
    // allocate first and read second.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("BaseSoundModelRootDirPath"), RRF_RT_REG_SZ,
                           nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 30u);

    uint8_t buffer[8];
    // The fill makes the zeros checked below the work of the call. The 8 bytes offered are too few
    // for the 30 of the string, so the read fails, and RRF_ZEROONFAILURE asks for the buffer to be
    // cleared in that case.
    std::memset(buffer, 0xAB, sizeof(buffer));
    size = sizeof(buffer);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("BaseSoundModelRootDirPath"),
                           RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, buffer, &size),
              ERROR_MORE_DATA);
    for (uint8_t byte : buffer) EXPECT_EQ(byte, 0);

    // A buffer without a byte count is a caller fault.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, nullptr,
                           buffer, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, AMissingFileIsAnEmptyRegistry) {
    DWORD value = 0, size = sizeof(value);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, nullptr,
                           &value, &size),
              ERROR_FILE_NOT_FOUND);
    // The read must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(RegistryTest, ChangesOnDiskTakeEffectAtTheNextRead) {
    WriteConfig();
    DWORD value = 0, size = sizeof(value);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, nullptr,
                           &value, &size),
              ERROR_SUCCESS);
    // The first read may be followed by this write within one tick of the file's timestamp. The
    // new text also has another length, so the two versions differ in more than their time.
    WriteRegistry(std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kConfigKey +
                  "]\n\"MaxNumKeywords\"=dword:00000007\n\"Padding\"=\"so the size differs\"\n");
    // The previous call wrote to size, so it is set to the capacity again before the next one.
    size = sizeof(value);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, nullptr,
                           &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
}

TEST_F(RegistryTest, WritesRoundTripThroughTheFile) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // The file does not exist yet, so this one call has to create it along with the levels of the
    // path, and the disposition reports a new key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigKeyW, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    DWORD three = 3;
    // An array rather than a pointer, so that sizeof(path) below covers the terminator: 19
    // characters and the terminator make 40 bytes. The quotes in the text have to be escaped in
    // the file and come back unescaped.
    const WCHAR path[] = KX_WSTR("/data/models \"base\"");
    // The bytes after the first three are zero. Forty bytes are more than the 35 that
    // WriterOutputReadsBackTheSame expects to be wrapped, so this value also covers a list spread
    // over several lines.
    const uint8_t blob[40] = {1, 2, 3};
    EXPECT_EQ(RegSetValueExW(key, KX_WSTR("MaxNumKeywords"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, KX_WSTR("BaseSoundModelRootDirPath"), 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                             sizeof(path)),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, KX_WSTR("Blob"), 0, REG_BINARY, blob, sizeof(blob)), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The file is a registry editor export that parses back to the values.
    std::string bytes = ReadFile(file_);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);  // a new file is UTF-16LE like an export
    KxRegTree tree;
    KxRegFileStyle style;
    KxRegParseError error;
    // Parsing the bytes directly checks the file itself, apart from what the registry calls make
    // of it.
    ASSERT_TRUE(KxRegFileParse(bytes, &tree, &style, &error)) << error.message;

    // And a fresh read sees them.
    DWORD value = 0, size = sizeof(value);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, nullptr,
                           &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
    WCHAR text[64];
    size = sizeof(text);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("BaseSoundModelRootDirPath"), RRF_RT_REG_SZ,
                           nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(KxWideStringView(text), KxWideStringView(path));
    uint8_t read_blob[64];
    size = sizeof(read_blob);
    ASSERT_EQ(
        RegGetValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("Blob"), RRF_RT_REG_BINARY, nullptr, read_blob, &size),
        ERROR_SUCCESS);
    // The size is asserted first, so that memcmp compares nothing beyond what the read filled in.
    ASSERT_EQ(size, sizeof(blob));
    EXPECT_EQ(std::memcmp(read_blob, blob, sizeof(blob)), 0);

    // No temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "registry.reg" || name == "registry.reg.lock") << name;
    }
}

TEST_F(RegistryTest, AnEditedFileKeepsItsEncodingAndOtherKeys) {
    WriteConfig();
    DWORD mode = 4;
    // This form takes the key path and the value name in one call, so no handle is opened or
    // closed.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kConfigKeyW, KX_WSTR("VedraDetectionMode"), REG_DWORD, &mode, 4),
              ERROR_SUCCESS);
    std::string bytes = ReadFile(file_);
    // A match at position 0 also rules out a byte order mark before the header.
    EXPECT_EQ(bytes.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);  // still UTF-8 with CR LF
    EXPECT_NE(bytes.find("\"VedraDetectionMode\"=dword:00000004\r\n"), std::string::npos);
    // The values that were not touched must keep their form: four bytes of binary stay a hex list
    // instead of turning into a dword, and the backslashes stay doubled.
    EXPECT_NE(bytes.find("\"DumpSoundModelData\"=hex:01,00,00,00\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\"BaseSoundModelRootDirPath\"=\"C:\\\\Models\\\\Base\"\r\n"), std::string::npos);
}

TEST_F(RegistryTest, DeleteTreeRemovesTheKeyWholeAndKeepsItsParent) {
    HKEY key = nullptr;
    // Creating the deepest key creates CLSID and {1} on the way, which gives the delete calls
    // below a key with a subkey.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, KX_WSTR("CLSID\\{1}\\InprocServer32"), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is that of the literal with its terminator, 10 units or 20 bytes. A string stored
    // through this call is passed with its terminator counted.
    ASSERT_EQ(RegSetValueExW(key, KX_WSTR("ThreadingModel"), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(KX_WSTR("Apartment")), sizeof(KX_WSTR("Apartment"))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The classes root writes into the machine's classes.
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, KX_WSTR("Software\\Classes\\CLSID\\{1}"), 0, KEY_READ, &opened),
              ERROR_SUCCESS);
    RegCloseKey(opened);

    // RegDeleteKeyW refuses a key that has subkeys and leaves it in place, which the successful
    // RegDeleteTreeW on the next line depends on.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, KX_WSTR("CLSID\\{1}")), ERROR_ACCESS_DENIED);  // it has a subkey
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, KX_WSTR("CLSID\\{1}")), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, KX_WSTR("CLSID\\{1}"), 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    // The variable still held the handle closed above, so null here shows that a failed open
    // clears it.
    EXPECT_EQ(opened, nullptr);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, KX_WSTR("CLSID"), 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);
    // Deleting the same tree again reports a missing key rather than success.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, KX_WSTR("CLSID\\{1}")), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ClassesRootPrefersTheUsersClasses) {
    // Kx.Object exists in both places with different text, which shows which one wins. Kx.Other
    // exists for the machine alone, which shows the fallback. The classes root has no section of
    // its own in this file.
    WriteRegistry(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Kx.Object]\n@=\"machine\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\Classes\\Kx.Object]\n@=\"user\"\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Kx.Other]\n@=\"machine only\"\n");
    WCHAR text[32];
    DWORD size = sizeof(text);
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, KX_WSTR("Kx.Object"), nullptr, RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(Narrow(text), "user");
    size = sizeof(text);
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, KX_WSTR("Kx.Other"), nullptr, RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(Narrow(text), "machine only");
}

// Follows handles through their life: rights fixed at opening, reads relative to the handle,
// closing, and a key that disappears while its handle is open.
TEST_F(RegistryTest, HandlesAndAccess) {
    WriteConfig();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigKeyW, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD one = 1;
    // The handle was opened with KEY_READ, so the write is refused although the key exists and the
    // file can be written.
    EXPECT_EQ(RegSetValueExW(key, KX_WSTR("X"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    DWORD value = 0, size = sizeof(value);
    // With a null subkey the value is looked up in the handle's own key.
    EXPECT_EQ(RegGetValueW(key, nullptr, KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The handle is no longer valid after the first close, and the second close must say so. The
    // predefined roots are different: closing one succeeds.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    // A handle whose key was removed reports it.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigKeyW, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // This removes an ancestor two levels above the open key. The open handle does not block the
    // removal, but the handle then refers to a key that is gone.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, KX_WSTR("System\\ControlSet001")), ERROR_SUCCESS);
    size = sizeof(value);
    // The code differs from ERROR_FILE_NOT_FOUND, so a caller can tell a removed key from a
    // missing value.
    EXPECT_EQ(RegGetValueW(key, nullptr, KX_WSTR("MaxNumKeywords"), RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_KEY_DELETED);
    RegCloseKey(key);
}

TEST_F(RegistryTest, NamesTheFileCannotHoldAreRefused) {
    DWORD one = 1;
    // The literal is A\\B with two backslashes, so the middle part of the path has an empty name.
    // The parser refuses the same shape, as the EmptyKeyName row shows.
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, KX_WSTR("A\\\\B"), KX_WSTR("V"), REG_DWORD, &one, 4),
              ERROR_BAD_PATHNAME);
    // A value occupies lines of the file, so a line break inside its name could not be read back.
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, KX_WSTR("A"), KX_WSTR("line\nbreak"), REG_DWORD, &one, 4),
              ERROR_INVALID_PARAMETER);
    // Both refusals come before anything is stored, so no file appears.
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(RegistryTest, ExpandableStringsAreExpandedUnlessAskedNotTo) {
    // The expansion takes its value from the environment, and the variable is restored when the
    // test ends.
    ScopedEnv home("KX_TEST_ROOT", "/opt/kx");
    // hex(2) marks an expandable string. The list holds 17 units, the terminator included, and
    // continues on a second line after the backslash.
    WriteRegistry(
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n"
        // "%KX_TEST_ROOT%\m" in UTF-16LE
        "\"P\"=hex(2):25,00,4b,00,58,00,5f,00,54,00,45,00,53,00,54,00,5f,00,52,00,4f,00,4f,00,54,00,25,00,5c,00,\\\n"
        "  6d,00,00,00\n");
    WCHAR text[64];
    DWORD size = sizeof(text), type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, KX_WSTR("A"), KX_WSTR("P"), RRF_RT_REG_SZ, &type, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(Narrow(text), "/opt/kx\\m");
    // The expanded text is reported as a plain string, not with the type stored in the file.
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    size = sizeof(text);
    // RRF_NOEXPAND returns the stored text with its own type, so the percent signs are still
    // there.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, KX_WSTR("A"), KX_WSTR("P"), RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                           text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(Narrow(text), "%KX_TEST_ROOT%\\m");
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
}

// Malformed files: refused whole, with the file and line named.
struct MalformedCase {
    const char* name;
    const char* text;
    size_t line;
    const char* reason;  // part of the message
};

class RegistryMalformed : public RegistryTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(RegistryMalformed, IsRefusedWithFileAndLine) {
    const MalformedCase& row = GetParam();
    WriteRegistry(row.text);
    DWORD value = 0, size = sizeof(value);
    // Several rows have a valid Good line above the broken one. A reader that kept what it had
    // parsed so far would return 1 here, so the status and the untouched zero show that the file
    // is refused as a whole.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, KX_WSTR("A"), KX_WSTR("Good"), RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(value, 0u) << "nothing of a refused file is read";
    std::string message = KxRegistryLastError();
    // The message must start with the path, the line and a colon, for example registry.reg:4: at
    // the end of the path, before the reason follows.
    EXPECT_EQ(message.rfind(file_ + ":" + std::to_string(row.line) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(row.reason), std::string::npos) << message;

    // Writes leave the broken file as it is.
    DWORD one = 1;
    // Storing the new value would mean writing the file out again without the part that could not
    // be parsed, so the write is refused too.
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, KX_WSTR("A"), KX_WSTR("New"), REG_DWORD, &one, 4),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(ReadFile(file_), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, RegistryMalformed,
    ::testing::Values(
        MalformedCase{"NoHeader", "[HKEY_LOCAL_MACHINE\\A]\n\"Good\"=dword:1\n", 1, "first line"},
        MalformedCase{"ValueBeforeKey", "Windows Registry Editor Version 5.00\n\n\"Good\"=dword:1\n", 3,
                      "before the first [key]"},
        MalformedCase{"UnknownRoot", "Windows Registry Editor Version 5.00\n\n[HKLM\\A]\n\"Good\"=dword:1\n", 3,
                      "unknown root key \"HKLM\""},
        MalformedCase{"SingleBackslashInString",
                      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"Good\"=dword:1\n"
                      "\"Path\"=\"C:\\Models\"\n",
                      4, "unknown escape"},
        MalformedCase{"DwordTooLong",
                      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"Good\"=dword:000000001\n", 3,
                      "1 to 8 hex digits"},
        MalformedCase{"BadHexByte",
                      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"Good\"=dword:1\n"
                      "\"B\"=hex:01,0g\n",
                      4, "not a hex byte"},
        MalformedCase{"ContinuationPastEnd",
                      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"Good\"=dword:1\n"
                      "\"B\"=hex:01,\\\n",
                      4, "past the end"},
        MalformedCase{"UnclosedKey", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A\n", 2,
                      "must end with \"]\""},
        MalformedCase{"EmptyKeyName", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2,
                      "empty name"},
        MalformedCase{"UnknownType",
                      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"Good\"=qword:1\n", 3,
                      "unknown value data"},
        MalformedCase{"StrayText", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\nGood=1\n", 3,
                      "expected a [key]"},
        MalformedCase{"NotUtf8", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"G\xE9\"=dword:1\n",
                      3, "neither UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Four processes add 15 values each to one key. A writer that stored a tree it had loaded before
// another process's change would drop that change, and one of the 60 reads at the end would then
// fail.
TEST_F(RegistryTest, ProcessesWritingAtOnceLoseNothing) {
    constexpr int kProcesses = 4;
    constexpr int kValuesEach = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < kValuesEach; ++i) {
                // The value is unique because i stays below 100: process 2 at step 7 writes 207
                // under the name V2_7.
                DWORD value = static_cast<DWORD>(p * 100 + i);
                KxWideString name = Wide("V" + std::to_string(p) + "_" + std::to_string(i));
                // The comparison is evaluated before the addition, so a failed write adds 1.
                failures += RegSetKeyValueW(HKEY_LOCAL_MACHINE, KX_WSTR("Shared"), name.c_str(), REG_DWORD, &value,
                                            4) != ERROR_SUCCESS;
            }
            // _exit ends the child without running destructors. A normal return would run the
            // fixture's cleanup in the child and remove the scratch folder that the parent and the
            // other children still use.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    // The parent reads only after the children have ended, so the loop below checks the final
    // state of the file.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kValuesEach; ++i) {
            DWORD value = 0, size = sizeof(value);
            KxWideString name = Wide("V" + std::to_string(p) + "_" + std::to_string(i));
            ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, KX_WSTR("Shared"), name.c_str(), RRF_RT_REG_DWORD, nullptr,
                                   &value, &size),
                      ERROR_SUCCESS)
                << Narrow(name);
            EXPECT_EQ(value, static_cast<DWORD>(p * 100 + i));
        }
    }
}

TEST_F(RegistryTest, AWriteThatCannotBeStoredFailsAndKeepsTheFile) {
    // A regular file stands where the path needs a folder. Nothing can be created below it,
    // whatever rights the user running the test has.
    WriteFile(scratch_ / "not_a_folder", "x");
    // This overrides the fixture's setting for the rest of the test. It is destroyed before the
    // fixture, so the two settings are undone in reverse order.
    ScopedEnv blocked("KXVEDRA_REGISTRY", scratch_ / "not_a_folder/registry.reg");
    DWORD one = 1;
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, KX_WSTR("A"), KX_WSTR("V"), REG_DWORD, &one, 4), ERROR_CANTWRITE);
    DWORD value = 0, size = sizeof(value);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, KX_WSTR("A"), KX_WSTR("V"), RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_FILE_NOT_FOUND)
        << "a change that was not stored is not seen either";
}

TEST_F(RegistryTest, ReadsTheEditorsUtf16Exports) {
    std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"Ünïcode\"=\"välue\"\r\n";
    // The two bytes are the UTF-16LE byte order mark. The loop then appends the low byte of a unit
    // before the high one, so Ü, U+00DC, becomes DC 00, independent of the byte order of the
    // machine.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    WriteRegistry(bytes);
    WCHAR value[16];
    DWORD size = sizeof(value);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, KX_WSTR("A"), u"Ünïcode", RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(KxWideStringView(value), KxWideStringView(u"välue"));
}

// Parses, formats, parses again and formats again. The second output is compared with the first
// and not with the input, because the writer may lay out the same values differently, as it does
// with the long list.
TEST(RegFile, WriterOutputReadsBackTheSame) {
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\T]\n"
        "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,1d,1e,"
        "1f,20,21,22\n"
        "\"Multi\"=hex(7):61,00,00,00,00,00\n\"S\"=\"a \\\"q\\\" \\\\ b\"\n@=dword:0000000a\n[HKEY_USERS\\X]\n";
    KxRegTree tree;
    KxRegFileStyle style;
    KxRegParseError error;
    ASSERT_TRUE(KxRegFileParse(text, &tree, &style, &error)) << error.line << ": " << error.message;
    // The parser records the line ending it found, and the formatter takes it from the same style
    // object.
    EXPECT_FALSE(style.crlf);
    std::string written = KxRegFileFormat(tree, style);
    // Long byte lists wrap the way the editor wraps them.
    EXPECT_NE(written.find(",\\\n  "), std::string::npos) << written;
    KxRegTree again;
    ASSERT_TRUE(KxRegFileParse(written, &again, &style, &error)) << error.line << ": " << error.message;
    EXPECT_EQ(KxRegFileFormat(again, style), written);
    // The keys were written as Software and T, so the lookups in the tree ignore case, as the
    // registry calls do.
    const KxRegKey* key = tree.roots[kKxRegLocalMachine].FindChild(u"software")->FindChild(u"t");
    ASSERT_NE(key, nullptr);
    ASSERT_NE(key->FindValue(u"long"), nullptr);
    // The list runs from 00 to 22 in hex, which is 35 bytes, so the wrapped form lost none of
    // them.
    EXPECT_EQ(key->FindValue(u"long")->data.size(), 35u);
    // The default value is stored under the empty name, and 4 is the number of REG_DWORD.
    EXPECT_EQ(key->FindValue(u"")->type, 4u);
}

// A minus after the opening bracket removes a key. Exports use it to clear a key before writing it
// anew, so an absent key, even one whose parent is absent, is accepted.
TEST(RegFile, RemovingAKeyThatIsNotThereIsNoError) {
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n[-HKEY_CLASSES_ROOT\\Kx.Object]\n[-HKEY_LOCAL_MACHINE\\A\\B]\n";
    KxRegTree tree;
    KxRegFileStyle style;
    KxRegParseError error;
    EXPECT_TRUE(KxRegFileParse(text, &tree, &style, &error)) << error.line << ": " << error.message;
    // Removing a whole root is refused, with the line of the entry.
    EXPECT_FALSE(KxRegFileParse("Windows Registry Editor Version 5.00\n[-HKEY_CLASSES_ROOT]\n", &tree, &style, &error));
    EXPECT_EQ(error.line, 2u);
}

TEST(RegFile, RemovalLinesApplyInOrder) {
    // The second section for A\B continues the first instead of replacing it, so removing V leaves
    // W. C is removed while absent, then created, then removed again; applied in another order, it
    // could survive.
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"V\"=dword:1\n\"W\"=dword:2\n"
        "[HKEY_LOCAL_MACHINE\\A\\B]\n\"V\"=-\n[-HKEY_LOCAL_MACHINE\\A\\C]\n[HKEY_LOCAL_MACHINE\\A\\C]\n"
        "[-HKEY_LOCAL_MACHINE\\A\\C]\n";
    KxRegTree tree;
    KxRegFileStyle style;
    KxRegParseError error;
    ASSERT_TRUE(KxRegFileParse(text, &tree, &style, &error)) << error.message;
    const KxRegKey* a = tree.roots[kKxRegLocalMachine].FindChild(u"A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FindChild(u"C"), nullptr);
    const KxRegKey* b = a->FindChild(u"B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FindValue(u"V"), nullptr);
    EXPECT_NE(b->FindValue(u"W"), nullptr);
}

}  // namespace
