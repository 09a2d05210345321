// Files and folders: path mapping, the file calls and their error codes,
// directory listings.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform_test_support.h"

namespace {

// These tests drive the Windows-style file calls against a real host folder. The fixture points
// KXVEDRA_DRIVE_C at a scratch folder, so a C: path passed to a call lands where the test can
// prepare and inspect files by their host paths. Path mapping is checked on its own first, then
// handles, creation codes, seeking, deletion and listings that rely on it. A refused call reports
// through GetLastError(), which later calls may overwrite, so the tests read it straight after the
// failure. Each handle is closed by the test that opened it, a listing with FindClose and a file
// with CloseHandle.
class FileSystemTest : public ::testing::Test {
protected:
    FileSystemTest() : drive_c_(scratch_.path()), env_("KXVEDRA_DRIVE_C", drive_c_) {}
    // Gives the host path of a scratch entry in wide form, not a C: path. Tests that use it do not
    // depend on the drive folder; those that spell out C: do.
    KxWideString At(const std::string& name) { return Wide(scratch_ / name); }

    // Members are built in this order and destroyed in reverse. drive_c_ copies the folder's path
    // and env_ publishes that copy, so moving either one up would read a member that does not
    // exist yet.
    ScratchFolder scratch_;
    std::string drive_c_;
    ScopedEnv env_;
};

struct MappingCase {
    // Becomes the suffix of the generated test name, so it must be unique among the rows and hold
    // only letters, digits and underscores.
    const char* name;
    const char16_t* platform_path;
    const char* host_suffix;  // after the drive root; a leading '=' means the whole host path
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class PathMapping : public FileSystemTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(PathMapping, MapsLikeACompatibilityLayer) {
    const MappingCase& row = GetParam();
    std::string host;
    DWORD error = 0;
    ASSERT_TRUE(KxMapPath(row.platform_path, &host, &error)) << error;
    // "/Models" becomes the scratch path followed by "/Models", while "=/tmp/kx/models" loses its
    // first character and is compared as "/tmp/kx/models".
    std::string expected = row.host_suffix[0] == '=' ? std::string(row.host_suffix + 1) : drive_c_ + row.host_suffix;
    EXPECT_EQ(host, expected);
}

INSTANTIATE_TEST_SUITE_P(
    FileSystem, PathMapping,
    ::testing::Values(MappingCase{"DumpPath", u"C://Data//Test//ComputeAndAddUserSoundModel.bin",
                                  "/Data/Test/ComputeAndAddUserSoundModel.bin"},
                      MappingCase{"Backslashes", u"C:\\Models\\en-US\\config", "/Models/en-US/config"},
                      MappingCase{"LowerCaseDrive", u"c:\\Models", "/Models"}, MappingCase{"DriveRoot", u"C:\\", "/"},
                      MappingCase{"LongPathPrefix", u"\\\\?\\C:\\Models\\x", "/Models/x"},
                      MappingCase{"HostPath", u"/tmp/kx/models", "=/tmp/kx/models"},
                      MappingCase{"Relative", u"models\\en-US", "=models/en-US"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each kind of refusal has its own code, and the three calls share one error variable, so each
// code is checked before the next call replaces it.
TEST(PathMappingErrors, RefusesWhatCannotBeMapped) {
    std::string host;
    DWORD error = 0;
    EXPECT_FALSE(KxMapPath(u"\\\\server\\share\\x", &host, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_PATHNAME));
    const char16_t lone_surrogate[] = {u'a', 0xD800, u'b', 0};
    EXPECT_FALSE(KxMapPath(lone_surrogate, &host, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(KxMapPath(u"", &host, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(PathMappingDefaults, DriveCDefaultsBesideTheDataFolder) {
    // The override has to be absent here, since it would decide the root of C: before
    // XDG_DATA_HOME is considered.
    ScopedEnv drive("KXVEDRA_DRIVE_C", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(KxDriveRoot('C'), "/srv/data/kxvedra/drive_c");
    // The folder name uses the lower-case letter whichever case is passed: 'C' gives drive_c and
    // 'd' gives drive_d.
    EXPECT_EQ(KxDriveRoot('d'), "/srv/data/kxvedra/drive_d");
}

TEST_F(FileSystemTest, CreateWriteReadAndSize) {
    KxWideString path = At("model.bin");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
    EXPECT_EQ(written, 10u);
    ASSERT_TRUE(CloseHandle(file));
    // Nothing has been opened since the first close, so the handle value cannot have been given
    // out again and the second close must be refused.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Starts at a value other than zero, so the check for 0 proves that GetFileSize wrote the high
    // half.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);
    char buffer[16];
    DWORD read = 0;
    // Asks for 16 bytes where 10 exist. A short read is a success, and only the count tells how
    // much of the buffer is valid.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "0123456789");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(read, 0u) << "the end of the file reads as success with no bytes";
    // The handle was opened with GENERIC_READ alone, so the write is refused even though the file
    // itself could be written.
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(file);
}

// One CreateFileW and the code it sets.
struct OpenCase {
    const char* name;
    const char* file;  // relative to the scratch folder
    DWORD disposition;
    DWORD error;  // GetLastError() afterwards
    bool opens;
};

class CreateFileCodes : public FileSystemTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CreateFileCodes, SetThePlatformsLastError) {
    const OpenCase& row = GetParam();
    // This two-argument WriteFile is the test helper that takes a host path and text; the
    // five-argument one is the platform call under test.
    WriteFile(scratch_ / "existing", "x");
    std::filesystem::create_directory(scratch_ / "folder");
    KxWideString path = At(row.file);
    // A marker that no row expects. The "fresh" row wants ERROR_SUCCESS, so CreateFileW must reset
    // the last error on success and not merely leave it alone.
    SetLastError(12345);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, row.disposition, 0, nullptr);
    // Read before CloseHandle below, which may set the last error itself.
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, row.opens);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// ERROR_ALREADY_EXISTS comes with a valid handle for CREATE_ALWAYS and OPEN_ALWAYS, so the code
// alone does not mean failure. A missing last component and a missing parent folder give different
// codes. "exist*" would match "existing" if it were expanded, but opening a file refuses
// wildcards.
INSTANTIATE_TEST_SUITE_P(
    FileSystem, CreateFileCodes,
    ::testing::Values(OpenCase{"MissingFile", "missing", OPEN_EXISTING, ERROR_FILE_NOT_FOUND, false},
                      OpenCase{"MissingFolder", "nowhere/missing", OPEN_EXISTING, ERROR_PATH_NOT_FOUND, false},
                      OpenCase{"CreateNewOnExisting", "existing", CREATE_NEW, ERROR_FILE_EXISTS, false},
                      OpenCase{"CreateAlwaysOnExisting", "existing", CREATE_ALWAYS, ERROR_ALREADY_EXISTS, true},
                      OpenCase{"OpenAlwaysOnExisting", "existing", OPEN_ALWAYS, ERROR_ALREADY_EXISTS, true},
                      OpenCase{"OpenAlwaysCreates", "fresh", OPEN_ALWAYS, ERROR_SUCCESS, true},
                      OpenCase{"AFolder", "folder", OPEN_EXISTING, ERROR_ACCESS_DENIED, false},
                      OpenCase{"BadDisposition", "existing", 9, ERROR_INVALID_PARAMETER, false},
                      OpenCase{"Wildcard", "exist*", OPEN_EXISTING, ERROR_INVALID_NAME, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSystemTest, NamesResolveWithoutCaseLikeThePlatforms) {
    std::filesystem::create_directories(scratch_ / "Models/en-US");
    WriteFile(scratch_ / "Models/en-US/Config", "MODEL_NAME:x\n");
    // Every component differs in case from what is on disk, so on a case-sensitive host the lookup
    // has to match folder by folder, not just the last name.
    HANDLE file =
        CreateFileW(u"C:\\models\\EN-us\\config", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(PathIsDirectoryW(u"C:\\MODELS"));
}

TEST_F(FileSystemTest, DumpFilesLandUnderTheDriveFolder) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
    // Needs C:\Data from the line before, as CreateDirectoryW makes only the last component. The
    // doubled and trailing slashes must not count as empty folder names.
    ASSERT_TRUE(CreateDirectoryW(u"C://Data//Test//", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\Data", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE file = CreateFileW(u"C://Data//Test//BuildPatternMergedSoundModel.bin", GENERIC_WRITE, FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "dump", 4, &written, nullptr));
    CloseHandle(file);
    // Reads back by host path through the test helper, which shows that the C: path really led
    // into the scratch folder.
    EXPECT_EQ(ReadFile(scratch_ / "Data/Test/BuildPatternMergedSoundModel.bin"), "dump");
}

TEST_F(FileSystemTest, PointerTruncationAndDeletion) {
    KxWideString path = At("cut.bin");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "abcdefgh", 8, &written, nullptr));
    LARGE_INTEGER move, position;
    move.QuadPart = -3;
    // Three bytes back from the end of eight leaves the pointer at 5.
    ASSERT_TRUE(SetFilePointerEx(file, move, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, 5);
    // Cuts the file at the current pointer, so the seek has to come first. Five bytes, "abcde",
    // remain.
    ASSERT_TRUE(SetEndOfFile(file));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 5);
    // The pointer still stands at 5, so moving by -6 would reach -1.
    move.QuadPart = -6;
    EXPECT_FALSE(SetFilePointerEx(file, move, &position, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    CloseHandle(file);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileSystemTest, PathIsDirectoryAnswersOnlyForFolders) {
    std::filesystem::create_directory(scratch_ / "folder");
    WriteFile(scratch_ / "file", "x");
    // A folder answers with the attribute bit itself, not with TRUE, so callers should test for
    // nonzero and not compare with TRUE.
    EXPECT_EQ(PathIsDirectoryW(At("folder").c_str()), static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(PathIsDirectoryW(At("file").c_str()));
    EXPECT_FALSE(PathIsDirectoryW(At("missing").c_str()));
    EXPECT_FALSE(PathIsDirectoryW(nullptr));
    // This also catches a failed call, because INVALID_FILE_ATTRIBUTES has every bit set, the
    // directory bit included.
    EXPECT_EQ(GetFileAttributesW(At("file").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// Collects the names a pattern yields in the order they arrive, unsorted, so callers can check the
// order itself. Folders get a trailing "/". If the search cannot start, the result is empty and
// first_error, when given, receives the code; otherwise first_error is left untouched.
std::vector<std::string> ListAll(LPCWSTR pattern, DWORD* first_error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        if (first_error != nullptr) *first_error = GetLastError();
        return names;
    }
    // FindFirstFileW has already filled data with the first match, so the body runs before
    // FindNextFileW is asked for another.
    do {
        std::string name = Narrow(data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "/";
        names.push_back(name);
    } while (FindNextFileW(find, &data));
    // A false return ends the loop for any reason, and only this code tells the normal end from a
    // failure. It is read before FindClose can change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST_F(FileSystemTest, ListingsComeSortedWithDotsFirst) {
    std::filesystem::create_directories(scratch_ / "root/en-US");
    std::filesystem::create_directories(scratch_ / "root/de-DE");
    std::filesystem::create_directories(scratch_ / "root/Readme");
    WriteFile(scratch_ / "root/config", "x");
    WriteFile(scratch_ / "root/b.bin", "xyz");
    KxWideString pattern = At("root") + u"\\*";
    // The order ignores case: by character value "Readme" would come ahead of "b.bin".
    EXPECT_EQ(ListAll(pattern.c_str()),
              (std::vector<std::string>{"./", "../", "b.bin", "config", "de-DE/", "en-US/", "Readme/"}));
    // Wildcards match without case; "*.*" also matches names without a dot.
    KxWideString bins = At("root") + u"\\*.BIN";
    EXPECT_EQ(ListAll(bins.c_str()), (std::vector<std::string>{"b.bin"}));
    KxWideString all = At("root") +
                       u"\\?"
                       u"?-*";
    EXPECT_EQ(ListAll(all.c_str()), (std::vector<std::string>{"de-DE/", "en-US/"}));
    KxWideString star_dot_star = At("root") + u"\\*.*";
    // Seven entries are the two dot names, two files and three folders.
    EXPECT_EQ(ListAll(star_dot_star.c_str()).size(), 7u);

    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(bins.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 3u);
    EXPECT_FALSE(CloseHandle(find)) << "a listing is closed with FindClose";
    FindClose(find);
}

TEST_F(FileSystemTest, ListingFailuresNameTheirCause) {
    std::filesystem::create_directory(scratch_ / "empty");
    DWORD error = 0;
    // "*.bin" matches neither dot name, so the search finds nothing at all. The folder exists,
    // hence a missing file and not a missing path.
    KxWideString nothing = At("empty") + u"\\*.bin";
    EXPECT_TRUE(ListAll(nothing.c_str(), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    KxWideString missing = At("missing") + u"\\*";
    EXPECT_TRUE(ListAll(missing.c_str(), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    WIN32_FIND_DATAW data;
    EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
