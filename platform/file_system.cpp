/*
 * Carries the platform's file, directory and listing calls out on a POSIX host. A path is first
 * mapped to a host path, then checked for characters the platform refuses, and its components are
 * looked up without regard to case; only then does a host call run. Open files and listings live
 * in one locked table, and a handle is the address of its entry there, so a stale or foreign
 * handle is found out by lookup and not by use. Host errors are translated into platform codes and
 * left as the last error. Listings are read completely and sorted when they are opened, so
 * stepping through one no longer touches the folder.
 */
#include "platform/file_system.h"

#if !defined(_WIN32)

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/host_paths.h"
#include "platform/wide_string.h"

namespace {

constexpr size_t kMaxPathUnits = 32767;

// ---- Handles -------------------------------------------------------------------

struct FindEntry {
    WIN32_FIND_DATAW data;
    // The name with case folded, computed once per entry so that sorting need not fold it at every
    // comparison.
    KxWideString folded_name;
};

// One type serves both kinds of handle. A kFile object uses the descriptor and the two access
// flags; a kFind object uses the entries and the index, and its fd stays -1.
struct HandleObject {
    enum Kind { kFile, kFind } kind;
    int fd = -1;
    // What the caller asked for, which can be less than the descriptor allows; ReadFile, WriteFile
    // and SetEndOfFile check these flags.
    bool can_read = false;
    bool can_write = false;
    std::vector<FindEntry> entries;
    // Index of the entry FindNextFileW returns next.
    size_t next_entry = 0;
};

// The live handles of this module. A static object, not a heap one: it is
// destroyed when the module is unloaded (or the program ends), and a handle
// still open then has its descriptor closed, for nobody can reach it any
// more.
struct HandleTable {
    // Guards the map only. The objects behind the handles are used outside the lock.
    std::mutex mutex;
    std::unordered_map<HANDLE, std::unique_ptr<HandleObject>> handles;

    HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;
    ~HandleTable() {
        for (auto& [handle, object] : handles) {
            if (object->kind == HandleObject::kFile && object->fd >= 0) close(object->fd);
        }
    }
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

HANDLE AddHandle(std::unique_ptr<HandleObject> object) {
    // The address is taken before the pointer is moved into the table. It is unique among live
    // objects, but may come up again once an object has been freed.
    HANDLE handle = object.get();
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.handles.emplace(handle, std::move(object));
    return handle;
}

// The object behind a live handle of the given kind, or null. The caller
// uses it on its own thread; closing a handle while another thread uses it
// is a caller fault on the platform too.
HandleObject* FindHandle(HANDLE handle, HandleObject::Kind kind) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.handles.find(handle);
    if (found == table.handles.end() || found->second->kind != kind) return nullptr;
    // The pointer stays good after the lock is released, even if the map grows, because the map
    // holds only an owning pointer and the object itself does not move.
    return found->second.get();
}

// Lookup and removal happen under one lock, so of two closes of the same handle just one gets the
// object and the other gets null.
std::unique_ptr<HandleObject> TakeHandle(HANDLE handle, HandleObject::Kind kind) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.handles.find(handle);
    if (found == table.handles.end() || found->second->kind != kind) return nullptr;
    // Moved out before the erase, which would otherwise destroy the object.
    std::unique_ptr<HandleObject> object = std::move(found->second);
    table.handles.erase(found);
    return object;
}

// ---- Paths -----------------------------------------------------------------------

bool IsSeparator(WCHAR unit) { return unit == '\\' || unit == '/'; }

bool IsDriveLetter(WCHAR unit) { return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z'); }

// Works on the text alone: "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool Exists(const std::string& path) {
    struct stat info;
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

// The platform's names compare without regard to case; the host's do not.
// When `path` does not exist as written, each missing component is looked up
// in its folder without regard to case; components that match nothing stay
// as written (so that new files keep the caller's spelling).
std::string ResolveCase(const std::string& path) {
    // A path that exists as spelled is returned at once, so an exact match wins over names that
    // differ in case, and the usual case reads no folder.
    if (path.empty() || Exists(path)) return path;
    std::string resolved = path[0] == '/' ? "/" : "";
    size_t at = path[0] == '/' ? 1 : 0;
    bool searching = true;
    // Rebuilds the path one component at a time. If the host has "/data/Music/a.wav", then
    // "/DATA/music/A.wav" becomes "/data", then "/data/Music", then the full stored name.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(at, end - at);
        at = end + 1;
        if (component.empty()) continue;
        std::string base = resolved.empty() ? "." : resolved;
        std::string candidate =
            (resolved.empty() || resolved.back() == '/') ? resolved + component : resolved + "/" + component;
        if (searching && !Exists(candidate) && component != "." && component != "..") {
            KxWideString wanted;
            bool found = false;
            if (KxUtf8ToUtf16(component, &wanted)) {
                if (DIR* folder = opendir(base.c_str())) {
                    std::vector<std::string> matches;
                    while (dirent* entry = readdir(folder)) {
                        KxWideString name;
                        if (KxUtf8ToUtf16(entry->d_name, &name) && KxWideEqualNocase(name, wanted)) {
                            matches.emplace_back(entry->d_name);
                        }
                    }
                    closedir(folder);
                    if (!matches.empty()) {
                        // Several names can differ only in case, and readdir promises no order.
                        // Sorting makes the choice repeatable: with "README" and "Readme" present,
                        // "readme" resolves to "README".
                        std::sort(matches.begin(), matches.end());
                        candidate = (resolved.empty() || resolved.back() == '/') ? resolved + matches.front()
                                                                                 : resolved + "/" + matches.front();
                        found = true;
                    }
                }
            }
            // Nothing can exist below a component that was not found, so the remaining ones are
            // added as written without opening more folders.
            if (!found) searching = false;
        }
        resolved = candidate;
    }
    // The loop skips empty components and so loses a closing slash. It is put back because
    // CreateFileW uses it to refuse a path that names a folder.
    if (path.size() > 1 && path.back() == '/' && (resolved.empty() || resolved.back() != '/')) resolved += '/';
    return resolved;
}

// Characters the platform refuses in a path (wildcards are allowed only in a
// listing's last component).
bool HasInvalidUnits(KxWideStringView path, bool allow_wildcards_at_end) {
    // Becomes the index of the first unit after the last separator. In "C:\dir\*.txt" it is 7, so
    // the '*' at 7 passes when wildcards are allowed, while one at 3 would not.
    size_t last_separator = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsSeparator(path[i])) last_separator = i + 1;
    }
    for (size_t i = 0; i < path.size(); ++i) {
        WCHAR unit = path[i];
        if (unit < 0x20 || unit == '"' || unit == '<' || unit == '>' || unit == '|') return true;
        // A colon is accepted only as the second unit after a drive letter.
        if (unit == ':' && !(i == 1 && IsDriveLetter(path[0]))) return true;
        if ((unit == '*' || unit == '?') && !(allow_wildcards_at_end && i >= last_separator)) return true;
    }
    return false;
}

// Maps and resolves a platform path for a call; on failure sets the last
// error and returns false.
bool HostPath(LPCWSTR path, bool allow_wildcards, std::string* host) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD error = 0;
    if (!KxMapPath(path, host, &error)) {
        SetLastError(error);
        return false;
    }
    KxWideStringView text(path, KxWideLength(path));
    // The prefix has to go before the check, since its own '?' would be refused as a wildcard.
    if (text.substr(0, 4) == KxWideStringView(u"\\\\?\\")) text.remove_prefix(4);
    if (HasInvalidUnits(text, allow_wildcards)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // A listing's last component is a pattern, not a name, so it is not resolved here;
    // FindFirstFileW resolves the folder part itself.
    if (!allow_wildcards) *host = ResolveCase(*host);
    return true;
}

// Takes errno by value, because the lookup made for ENOENT can overwrite it. Calls that have only
// a handle pass an empty path.
DWORD Win32FromErrno(int error, const std::string& path) {
    switch (error) {
    // The platform distinguishes a missing file from a missing folder, while the host reports
    // ENOENT for both, so the parent is checked to choose between them.
    case ENOENT: return Exists(ParentOf(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ELOOP: return ERROR_INVALID_NAME;
    default: return ERROR_GEN_FAILURE;
    }
}

FILETIME FileTimeFrom(const struct timespec& time) {
    // 100-ns intervals between 1601-01-01 and 1970-01-01.
    constexpr int64_t kEpochOffset = 116444736000000000LL;
    // One second is 10,000,000 ticks, so one second after the start of 1970 gives
    // 116444736010000000. Times before 1601 come out negative and are set to 0, as the value is
    // unsigned.
    int64_t ticks = kEpochOffset + static_cast<int64_t>(time.tv_sec) * 10000000LL + time.tv_nsec / 100;
    if (ticks < 0) ticks = 0;
    FILETIME result;
    result.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    result.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return result;
}

DWORD AttributesFrom(const struct stat& info) {
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Reflects the owner's write permission bit, not whether this process may write the file.
    if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

// Wildcard match of the platform's listings: '*' any run, '?' one unit, case
// folded; a pattern ending in ".*" also matches names without an extension.
bool WildcardMatch(KxWideStringView pattern, KxWideStringView name) {
    // `star` is the position of the last '*' seen and `resume` the place in the name where its run
    // currently ends. On a mismatch the run grows by one unit and matching restarts after the '*'.
    // For "a*c" and "abcc" the run grows from nothing to "b" and then "bc", which lets the final
    // 'c' match the end. Only the last '*' needs retrying, so there is no recursion here.
    size_t p = 0, n = 0, star = KxWideStringView::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || KxWideFold(pattern[p]) == KxWideFold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != KxWideStringView::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    if (p == pattern.size()) return true;
    // For "*.*" and "README" the loop ends with ".*" unmatched; the name has no dot, so the
    // pattern is tried again as "*" and matches.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == KxWideStringView(u".*") &&
        name.find(u'.') == KxWideStringView::npos) {
        return WildcardMatch(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

// Returns false for a name that cannot be represented or an entry that cannot be examined, and the
// listing then leaves it out.
bool FillFindEntry(const std::string& folder, const char* name, FindEntry* entry) {
    KxWideString wide;
    // cFileName holds MAX_PATH units including the terminator, so a name must be shorter than
    // that.
    if (!KxUtf8ToUtf16(name, &wide) || wide.size() >= MAX_PATH) return false;
    std::string full = folder == "/" ? "/" + std::string(name) : folder + "/" + name;
    struct stat info;
    // stat reports on a link's target. If the target is missing, lstat describes the link itself,
    // so the entry still appears.
    if (stat(full.c_str(), &info) != 0 && lstat(full.c_str(), &info) != 0) return false;
    std::memset(&entry->data, 0, sizeof(entry->data));
    entry->data.dwFileAttributes = AttributesFrom(info);
    // st_ctim is the host's time of last status change, so this value also moves when permissions
    // or links change.
    entry->data.ftCreationTime = FileTimeFrom(info.st_ctim);
    entry->data.ftLastAccessTime = FileTimeFrom(info.st_atim);
    entry->data.ftLastWriteTime = FileTimeFrom(info.st_mtim);
    if (!S_ISDIR(info.st_mode)) {
        uint64_t size = static_cast<uint64_t>(info.st_size);
        entry->data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        entry->data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    }
    // copy writes no terminator; the cleared structure supplies it.
    wide.copy(entry->data.cFileName, wide.size());
    entry->folded_name.resize(wide.size());
    std::transform(wide.begin(), wide.end(), entry->folded_name.begin(), KxWideFold);
    return true;
}

bool IsDotName(KxWideStringView name) { return name == KxWideStringView(u".") || name == KxWideStringView(u".."); }

}  // namespace

// ---- Path mapping ------------------------------------------------------------------------

std::string KxDriveRoot(char letter) {
    // The variable is named with the capital letter and the default folder with the small one: 'c'
    // and 'C' both read KXVEDRA_DRIVE_C and, if that is unset or empty, give "drive_c" in the data
    // folder.
    char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
    char lower = (upper >= 'A' && upper <= 'Z') ? static_cast<char>(upper + 32) : upper;
    std::string variable = std::string("KXVEDRA_DRIVE_") + upper;
    const char* setting = std::getenv(variable.c_str());
    std::string root =
        (setting != nullptr && setting[0] != 0) ? std::string(setting) : KxDataFolder() + "/drive_" + lower;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// A mapping of text only; it does not look at the file system, and `host_path` is written only on
// success. With KXVEDRA_DRIVE_C set to "/mnt/c", "C:\Music\\a.wav" becomes "/mnt/c/Music/a.wav". A
// path without a drive gets no prefix and keeps its meaning on the host, absolute or relative.
bool KxMapPath(LPCWSTR platform_path, std::string* host_path, DWORD* error) {
    DWORD ignored = 0;
    if (error == nullptr) error = &ignored;
    if (platform_path == nullptr || host_path == nullptr) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    // Asks for one unit more than the limit, which is enough to tell a path that is too long from
    // one that just fits.
    size_t length = KxWideLength(platform_path, kMaxPathUnits + 1);
    if (length > kMaxPathUnits) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    KxWideStringView path(platform_path, length);
    if (path.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    // "\\?\C:\..." is the long-path form of "C:\...".
    if (path.substr(0, 4) == KxWideStringView(u"\\\\?\\")) path.remove_prefix(4);
    // "\\server\share" names a network share, which this build has not.
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        *error = ERROR_BAD_PATHNAME;
        return false;
    }
    std::string prefix;
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        prefix = KxDriveRoot(static_cast<char>(path[0]));
        path.remove_prefix(2);
        // "C:a.wav" has no separator after the drive and is taken from the drive's root, because
        // no current folder per drive is kept here.
        if (path.empty() || !IsSeparator(path[0])) prefix += '/';
    }
    std::string rest;
    if (!KxUtf16ToUtf8(path, &rest)) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    std::string mapped = prefix;
    mapped.reserve(prefix.size() + rest.size());
    for (char c : rest) {
        char unit = c == '\\' ? '/' : c;
        // Runs of separators shrink to one. As the prefix is already in `mapped`, a drive root of
        // "/" followed by "\dir" gives "/dir".
        if (unit == '/' && !mapped.empty() && mapped.back() == '/') continue;
        mapped.push_back(unit);
    }
    *host_path = std::move(mapped);
    return true;
}

// ---- Files -------------------------------------------------------------------------

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)dwShareMode;
    (void)lpSecurityAttributes;
    (void)dwFlagsAndAttributes;
    (void)hTemplateFile;
    std::string path;
    if (!HostPath(lpFileName, false, &path)) return INVALID_HANDLE_VALUE;
    // FILE_READ_DATA 0x1, FILE_WRITE_DATA 0x2, FILE_APPEND_DATA 0x4.
    bool can_read = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | 0x1u)) != 0;
    // Kept apart from the open flags below, since these record what the caller may do with the
    // handle.
    bool can_write = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | 0x2u | 0x4u)) != 0;
    int flags = O_CLOEXEC;
    switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        if (!can_write) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // A trailing slash cannot name a file. An existing folder gives ERROR_ACCESS_DENIED, and any
    // other such path ERROR_INVALID_NAME.
    if (!path.empty() && path.back() == '/') {
        SetLastError(Exists(path) ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // Has to be checked before the open, which may itself create the file.
    bool existed = Exists(path);
    bool truncates = (flags & O_TRUNC) != 0;
    // POSIX leaves O_TRUNC with O_RDONLY undefined, so a truncating open is made read-write
    // whatever was asked. A handle opened with GENERIC_WRITE and CREATE_ALWAYS thus has a readable
    // descriptor, but ReadFile still refuses it through `can_read`.
    flags |= (can_write || truncates) ? (can_read || truncates ? O_RDWR : O_WRONLY) : O_RDONLY;
    int fd;
    do {
        fd = open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(Win32FromErrno(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    // The host lets a folder be opened for reading, so that case is caught here and the descriptor
    // closed again.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_unique<HandleObject>();
    object->kind = HandleObject::kFile;
    object->fd = fd;
    object->can_read = can_read;
    object->can_write = can_write;
    HANDLE handle = AddHandle(std::move(object));
    bool reports_existing = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    // Sets the last error even on success: it tells the caller of CREATE_ALWAYS or OPEN_ALWAYS
    // whether the file was there before.
    SetLastError(reports_existing && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    // Cleared before any check, so a refused call also reports 0 bytes.
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    HandleObject* file = FindHandle(hFile, HandleObject::kFile);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->can_read) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD total = 0;
    auto* bytes = static_cast<uint8_t*>(lpBuffer);
    // A host read may return less than asked, so this repeats until the buffer is full or the file
    // ends. From a 10-byte file, a request for 64 returns TRUE with 10, and the next returns TRUE
    // with 0.
    while (total < nNumberOfBytesToRead) {
        ssize_t got = read(file->fd, bytes + total, nNumberOfBytesToRead - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            SetLastError(errno == EIO ? ERROR_READ_FAULT : Win32FromErrno(errno, ""));
            // Bytes read before the error are already in the buffer, and the count says how many.
            if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
            return FALSE;
        }
        if (got == 0) break;
        total += static_cast<DWORD>(got);
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    HandleObject* file = FindHandle(hFile, HandleObject::kFile);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->can_write) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD total = 0;
    auto* bytes = static_cast<const uint8_t*>(lpBuffer);
    // The host may accept only part of a write, so the rest is offered again. If the disk fills
    // after 4096 of 10000 bytes, the call fails with ERROR_DISK_FULL and a count of 4096.
    while (total < nNumberOfBytesToWrite) {
        ssize_t put = write(file->fd, bytes + total, nNumberOfBytesToWrite - total);
        if (put < 0) {
            if (errno == EINTR) continue;
            SetLastError(errno == EIO ? ERROR_WRITE_FAULT : Win32FromErrno(errno, ""));
            if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = total;
            return FALSE;
        }
        total += static_cast<DWORD>(put);
    }
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    HandleObject* file = FindHandle(hFile, HandleObject::kFile);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpFileSize == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat info;
    if (fstat(file->fd, &info) != 0) {
        SetLastError(Win32FromErrno(errno, ""));
        return FALSE;
    }
    // Taken from fstat, so the file position is not moved.
    lpFileSize->QuadPart = static_cast<LONGLONG>(info.st_size);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
    // A file of 5368709120 bytes (5 GiB) gives 1 here and 1073741824 as the return value.
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(bytes >> 32);
    // A size whose low half is all ones is told apart from failure by the
    // last error, which is ERROR_SUCCESS here.
    return static_cast<DWORD>(bytes & 0xFFFFFFFFu);
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod) {
    HandleObject* file = FindHandle(hFile, HandleObject::kFile);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The start point is worked out first and the move added by hand, so that a negative target
    // and an overflow can be told apart before the host is asked to seek.
    off_t base;
    switch (dwMoveMethod) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = lseek(file->fd, 0, SEEK_CUR); break;
    case FILE_END: {
        struct stat info;
        base = fstat(file->fd, &info) == 0 ? info.st_size : -1;
        break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    if (base < 0) {
        SetLastError(Win32FromErrno(errno, ""));
        return FALSE;
    }
    int64_t move = liDistanceToMove.QuadPart;
    // Written so that no step overflows: negating move + 1 works even for the smallest 64-bit
    // value. From base 5, a move of -5 gives 4 >= 5, which is false, and lands on 0; a move of -6
    // gives 5 >= 5 and is refused.
    if ((move < 0 && -(move + 1) >= base) || (move > 0 && move > INT64_MAX - base)) {
        SetLastError(move < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t target = base + move;
    // The target may lie beyond the end. The file does not grow until something is written there
    // or SetEndOfFile is called.
    if (lseek(file->fd, target, SEEK_SET) < 0) {
        SetLastError(Win32FromErrno(errno, ""));
        return FALSE;
    }
    if (lpNewFilePointer != nullptr) lpNewFilePointer->QuadPart = target;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    HandleObject* file = FindHandle(hFile, HandleObject::kFile);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!file->can_write) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    off_t position = lseek(file->fd, 0, SEEK_CUR);
    // Cuts or extends the file at the current position without moving it; an extended part reads
    // as zeros.
    if (position < 0 || ftruncate(file->fd, position) != 0) {
        SetLastError(Win32FromErrno(errno, ""));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    HandleObject* file = FindHandle(hFile, HandleObject::kFile);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fsync(file->fd) != 0) {
        SetLastError(errno == EIO ? ERROR_WRITE_FAULT : Win32FromErrno(errno, ""));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    // Only file handles are accepted; a listing's handle has to go to FindClose. The entry leaves
    // the table before the descriptor is closed, so no later lookup can reach a closed descriptor.
    std::unique_ptr<HandleObject> file = TakeHandle(hObject, HandleObject::kFile);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    close(file->fd);
    return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    std::string path;
    if (!HostPath(lpFileName, false, &path)) return FALSE;
    struct stat info;
    // lstat looks at the link and not its target, so a link to a folder passes this check and the
    // link itself is removed.
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        SetLastError(Win32FromErrno(errno, path));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    std::string from, to;
    if (!HostPath(lpExistingFileName, false, &from) || !HostPath(lpNewFileName, false, &to)) return FALSE;
    // Checked ahead of the rename, because the error from a failed rename is translated with the
    // target's path and would not point to a missing source.
    if (!Exists(from)) {
        SetLastError(Win32FromErrno(ENOENT, from));
        return FALSE;
    }
    // The target has been through the case lookup, so an existing "Song.wav" also blocks a move to
    // "song.wav".
    if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0 && Exists(to)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        SetLastError(Win32FromErrno(errno, to));
        return FALSE;
    }
    if ((dwFlags & MOVEFILE_WRITE_THROUGH) != 0) {
        // Syncing the folder is what brings the changed directory entry to disk. The rename has
        // already taken effect by then, so the result stays TRUE even if the folder cannot be
        // opened.
        int folder = open(ParentOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
    }
    return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    (void)lpSecurityAttributes;
    std::string path;
    if (!HostPath(lpPathName, false, &path)) return FALSE;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Creates the last component only. ENOENT therefore means a missing parent and is reported as
    // ERROR_PATH_NOT_FOUND, without the check Win32FromErrno would make.
    if (mkdir(path.c_str(), 0777) != 0) {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS
                                     : (errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(errno, path)));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
    std::string path;
    if (!HostPath(lpPathName, false, &path)) return FALSE;
    if (rmdir(path.c_str()) != 0) {
        // A path that names a file gives ERROR_DIRECTORY here, where the general table would give
        // ERROR_PATH_NOT_FOUND. A folder that still has content gives ERROR_DIR_NOT_EMPTY.
        SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : Win32FromErrno(errno, path));
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    std::string path;
    if (!HostPath(lpFileName, false, &path)) return INVALID_FILE_ATTRIBUTES;
    struct stat info;
    // Follows links, so a link whose target is gone is reported as not found.
    if (stat(path.c_str(), &info) != 0) {
        SetLastError(Win32FromErrno(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesFrom(info);
}

BOOL WINAPI PathIsDirectoryW(LPCWSTR pszPath) {
    if (pszPath == nullptr) return FALSE;
    DWORD attributes = GetFileAttributesW(pszPath);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FALSE;
    // The result is the attribute bit, 16, and not 1, so callers must test for non-zero and not
    // compare with TRUE.
    return static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY);
}

BOOL WINAPI PathFileExistsW(LPCWSTR pszPath) {
    if (pszPath == nullptr) return FALSE;
    return GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

// ---- Listings -------------------------------------------------------------------------

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    if (!HostPath(lpFileName, true, &path)) return INVALID_HANDLE_VALUE;
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string pattern_text = slash == std::string::npos ? path : path.substr(slash + 1);
    KxWideString pattern;
    // A path ending in a separator leaves no pattern and finds nothing.
    if (pattern_text.empty() || !KxUtf8ToUtf16(pattern_text, &pattern)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    folder = ResolveCase(folder);
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(errno, folder));
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_unique<HandleObject>();
    object->kind = HandleObject::kFind;
    // The whole folder is read now, so files added or removed later do not show up in this
    // listing. Entries whose names do not convert, or that vanish before they are examined, are
    // left out.
    while (dirent* entry = readdir(listing)) {
        KxWideString name;
        if (!KxUtf8ToUtf16(entry->d_name, &name) || !WildcardMatch(pattern, name)) continue;
        FindEntry found;
        if (FillFindEntry(folder, entry->d_name, &found)) object->entries.push_back(std::move(found));
    }
    closedir(listing);
    // readdir gives no fixed order, so the entries are sorted: "." and ".." first, then by folded
    // name, so that "a.wav" comes before "B.wav". The exact spelling settles names that differ
    // only in case.
    std::sort(object->entries.begin(), object->entries.end(), [](const FindEntry& a, const FindEntry& b) {
        bool a_dot = IsDotName(a.data.cFileName), b_dot = IsDotName(b.data.cFileName);
        if (a_dot != b_dot) return a_dot;
        if (a.folded_name != b.folded_name) return a.folded_name < b.folded_name;
        return KxWideStringView(a.data.cFileName) < KxWideStringView(b.data.cFileName);
    });
    // No match means no handle; the object is freed on return and there is nothing for the caller
    // to close.
    if (object->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = object->entries[0].data;
    // The first entry has just been handed out, so FindNextFileW goes on with the second.
    object->next_entry = 1;
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::move(object));
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    HandleObject* listing = FindHandle(hFindFile, HandleObject::kFind);
    if (listing == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The index stays at the end, so further calls keep returning ERROR_NO_MORE_FILES until the
    // handle is closed.
    if (listing->next_entry >= listing->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = listing->entries[listing->next_entry++].data;
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    // The object taken from the table is destroyed within this test, which frees the stored
    // entries. The folder itself was closed back in FindFirstFileW.
    if (TakeHandle(hFindFile, HandleObject::kFind) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

#endif
