// The registry over one .reg file: each call sees the file as it is on disk
// (re-read when it changed), and each change rewrites it whole through a
// temporary file renamed over it, under an exclusive lock on the folder that
// holds it so that processes do not lose each other's changes (the folder,
// not a lock file, so that nothing is left beside the registry file).
#include "platform/registry.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/host_paths.h"
#include "platform/reg_file.h"
#include "platform/wide_string.h"

namespace {

// Where a handle points: a root (HKEY_CLASSES_ROOT being its own, resolved
// at each use) and the path below it.
enum RootId { kRootLocalMachine, kRootCurrentUser, kRootUsers, kRootCurrentConfig, kRootClasses };

// What a handle made here points to. It holds names instead of a pointer into the tree, because a
// reload replaces the whole tree. A deleted key shows when its path no longer resolves, and the
// handle works again if that path is created anew.
struct OpenKey {
    RootId root;
    std::vector<KxWideString> path;
    // Fixed when the handle is made, from the access rights asked for.
    bool writable;
};

// Tells whether the file on disk is still the one that was parsed. A save puts a different file in
// its place, which usually shows in the inode; size and time also catch edits made in place.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
               mtime_ns == other.mtime_ns;
    }
};

// Everything the calls share, guarded by mutex. The path, identity, status, tree and style
// describe one load and belong together; they count only while loaded is true.
struct RegistryState {
    std::mutex mutex;
    std::string path;
    FileIdentity identity;
    bool loaded = false;
    // Failures are kept too: reading calls return this again without another parse until the file
    // changes.
    LSTATUS load_status = ERROR_SUCCESS;
    KxRegTree tree;
    KxRegFileStyle style;
    std::string last_error;
    std::string missing_reported;  // the missing file already named on standard error
    // Handles given out and not yet closed. Calls look a handle up here before they dereference
    // it.
    std::unordered_set<OpenKey*> handles;

    RegistryState() = default;
    RegistryState(const RegistryState&) = delete;
    RegistryState& operator=(const RegistryState&) = delete;
    // Keys the module left open go with it.
    ~RegistryState() {
        for (OpenKey* open_key : handles) delete open_key;
    }
};

// A static object, not a heap one, so that unloading the module (or ending
// the program) frees the tree and every open key. It is built on first use
// and, like any static object, destroyed in the reverse order of building:
// a static object whose destructor calls the registry has to call it in its
// constructor too, so that this state outlives it.
RegistryState& State() {
    static RegistryState state;
    return state;
}

// Together with the process id this gives each save its own temporary name, also when one process
// saves many times.
std::atomic<unsigned long> g_temp_counter{0};

FileIdentity IdentityOf(const std::string& path) {
    FileIdentity identity;
    struct stat info;
    // Any failure of stat, not only an absent file, counts as a file that does not exist.
    if (stat(path.c_str(), &info) != 0) return identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
    identity.mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return identity;
}

// The fresh key drops values and children but has no name, so the name is set again.
void ResetTree(KxRegTree* tree) {
    for (int root = 0; root < kKxRegRootCount; ++root) {
        tree->roots[root] = KxRegKey();
        tree->roots[root].name = KxRegRootName(static_cast<KxRegRoot>(root));
    }
}

// Brings the state up to the file on disk. Caller holds the state's mutex.
LSTATUS Load(RegistryState& state) {
    // Asked for on each call, so a changed setting takes effect with the next one.
    std::string path = KxRegistryFilePath();
    // Taken before the file is opened. If the file is replaced in between, an older identity is
    // stored with newer contents, and the next call notices and reads again. Taken after reading,
    // it could hide such a change.
    FileIdentity identity = IdentityOf(path);
    if (state.loaded && path == state.path && identity == state.identity) return state.load_status;
    state.path = path;
    state.identity = identity;
    // Set before the outcome is known, so that a failure below is remembered as well.
    state.loaded = true;
    ResetTree(&state.tree);
    // A registry without a file starts with the default style, UTF-16LE with CR LF, and the first
    // save uses it.
    state.style = KxRegFileStyle();
    state.last_error.clear();
    if (!identity.exists) {
        // No file yet: an empty registry, in which every key is missing. Said
        // once per file, so that a mistyped KXVEDRA_REGISTRY is not a riddle.
        state.last_error = path + " does not exist: the registry is empty";
        if (state.missing_reported != path) {
            state.missing_reported = path;
            std::fprintf(stderr,
                         "registry: %s does not exist; every key reads as missing until it is written "
                         "(KXVEDRA_REGISTRY names the file)\n",
                         path.c_str());
        }
        // Success, so that a writing call can go on and create the file.
        state.load_status = ERROR_SUCCESS;
        return state.load_status;
    }
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    LSTATUS status = ERROR_SUCCESS;
    // errno is copied at once, because fclose may overwrite it before the message is made.
    int read_errno = 0;
    if (file == nullptr) {
        read_errno = errno;
        status = read_errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    } else {
        char chunk[16384];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
            bytes.append(chunk, got);
            // Stops soon after the limit instead of reading a huge file to its end. What was read
            // is already over the limit, so KxRegFileParse refuses it.
            if (bytes.size() > kKxRegMaxFileBytes) break;
        }
        if (std::ferror(file)) {
            read_errno = errno;
            status = ERROR_CANTREAD;
        }
        std::fclose(file);
    }
    if (status != ERROR_SUCCESS) {
        state.last_error = path + ": cannot be read (" + std::strerror(read_errno) + ")";
        std::fprintf(stderr, "registry: %s\n", state.last_error.c_str());
        state.load_status = status;
        return status;
    }
    KxRegParseError error;
    if (!KxRegFileParse(bytes, &state.tree, &state.style, &error)) {
        // Reads as path:line: reason, or path: reason if the fault has no line.
        state.last_error =
            path + (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) + ": " + error.message;
        std::fprintf(stderr, "registry: %s; the file is not used\n", state.last_error.c_str());
        ResetTree(&state.tree);
        state.load_status = ERROR_REGISTRY_CORRUPT;
        return state.load_status;
    }
    state.load_status = ERROR_SUCCESS;
    return ERROR_SUCCESS;
}

// Writes the tree to the file: temporary file, flush, rename, flush of the
// folder. Caller holds the mutex and the file lock.
LSTATUS Save(RegistryState& state) {
    const std::string& path = state.path;
    size_t slash = path.find_last_of('/');
    // For r.reg this is ".", for /r.reg it is "/" and for /a/r.reg it is "/a".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (!KxMakeFolders(folder)) return ERROR_CANTWRITE;
    // Beside the real file on purpose of the rename below, which cannot move a file from one file
    // system to another.
    std::string temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(g_temp_counter.fetch_add(1));
    std::string bytes = KxRegFileFormat(state.tree, state.style);
    // O_EXCL refuses a name that already exists instead of writing into that file. O_CLOEXEC keeps
    // the descriptor out of programs started by this process.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return ERROR_CANTWRITE;
    struct stat old_info;
    // The rename brings in a new file with its own mode, so the permission bits of the old one are
    // carried over. Otherwise a file limited to its owner could become readable to others after a
    // save.
    if (stat(path.c_str(), &old_info) == 0) fchmod(fd, old_info.st_mode & 07777);
    size_t written = 0;
    bool ok = true;
    // write may take only part of the data, so the loop goes on from where it stopped; an
    // interruption by a signal is not a failure.
    while (ok && written < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            ok = false;
        else
            written += static_cast<size_t>(put);
    }
    // The contents have to reach the disk before the rename, or a crash could leave the registry's
    // name on an incomplete file.
    if (ok && fsync(fd) != 0) ok = false;
    // Runs after a failed write too, so that the descriptor is released. An error that shows only
    // on closing also stops the rename.
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        // The registry file has not been replaced at this point and keeps its former contents.
        unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    // Flushing the folder makes the rename itself durable. The new file is already in place, so
    // trouble here does not turn the save into a failure.
    int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
    // The tree in memory is what was just written. With the new file's identity recorded, the next
    // reading call need not parse it again.
    state.identity = IdentityOf(path);
    return ERROR_SUCCESS;
}

// An exclusive lock on the registry file's folder for one read-modify-write.
// The file itself cannot carry the lock: each save renames a new file over
// it, and a lock on the old one would not exclude a writer of the new one.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        size_t slash = path.find_last_of('/');
        std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        // Before the first save there may be no folder to open and lock.
        KxMakeFolders(folder);
        fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            // Blocks while another descriptor holds the lock, and tries again when a signal
            // interrupts the wait.
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
        }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// ---- Handles and paths ---------------------------------------------------------

bool PredefinedRoot(HKEY key, RootId* root) {
    if (key == HKEY_LOCAL_MACHINE)
        *root = kRootLocalMachine;
    else if (key == HKEY_CURRENT_USER)
        *root = kRootCurrentUser;
    else if (key == HKEY_USERS)
        *root = kRootUsers;
    else if (key == HKEY_CURRENT_CONFIG)
        *root = kRootCurrentConfig;
    else if (key == HKEY_CLASSES_ROOT)
        *root = kRootClasses;
    else
        return false;
    return true;
}

// Splits a subkey path; false (ERROR_BAD_PATHNAME) for a leading or doubled
// backslash, ERROR_INVALID_PARAMETER for a name over 255 units or one that
// the file format cannot hold (a line break).
LSTATUS SplitPath(LPCWSTR sub_key, std::vector<KxWideString>* parts) {
    // A null subkey, like an empty one, names the handle's own key.
    if (sub_key == nullptr) return ERROR_SUCCESS;
    KxWideStringView rest(sub_key, KxWideLength(sub_key));
    if (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);  // one trailing backslash is tolerated
    if (rest.empty()) return ERROR_SUCCESS;
    while (true) {
        // A\B gives "A" and "B". With two backslashes at the end one is left after the trim, so an
        // empty name follows "A" and the path is refused. On failure parts may already hold the
        // earlier names.
        size_t slash = rest.find(u'\\');
        KxWideStringView name = rest.substr(0, slash);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (name.size() > kKxRegMaxKeyNameUnits) return ERROR_INVALID_PARAMETER;
        if (name.find_first_of(u"\r\n") != KxWideStringView::npos) return ERROR_INVALID_PARAMETER;
        parts->emplace_back(name);
        if (slash == KxWideStringView::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return ERROR_SUCCESS;
}

// Where a handle and subkey point, before HKEY_CLASSES_ROOT is resolved.
struct Target {
    RootId root;
    std::vector<KxWideString> path;
    bool writable;
};

// Joins the handle's path and the subkey without looking at the tree, so it also serves for keys
// that are yet to be created. Roots count as writable; other handles pass on their own flag. After
// a failure *target may be partly filled.
LSTATUS TargetOf(RegistryState& state, HKEY key, LPCWSTR sub_key, Target* target) {
    RootId root;
    if (PredefinedRoot(key, &root)) {
        target->root = root;
        target->path.clear();
        target->writable = true;
    } else {
        auto* open_key = reinterpret_cast<OpenKey*>(key);
        // Until this test passes, the pointer is only compared with the known ones, so a closed or
        // foreign handle gives an error and is not dereferenced.
        if (key == nullptr || state.handles.count(open_key) == 0) return ERROR_INVALID_HANDLE;
        target->root = open_key->root;
        target->path = open_key->path;
        target->writable = open_key->writable;
    }
    std::vector<KxWideString> parts;
    LSTATUS status = SplitPath(sub_key, &parts);
    if (status != ERROR_SUCCESS) return status;
    // Both parts count together: a handle at level 510 and a subkey of three names make 513 and
    // are refused.
    if (target->path.size() + parts.size() > kKxRegMaxDepth) return ERROR_INVALID_PARAMETER;
    for (auto& part : parts) target->path.push_back(std::move(part));
    return ERROR_SUCCESS;
}

// A missing step ends the walk with null. A null start gives null as well, so callers can pass the
// result of ClassesKey unchecked. An empty path returns the start.
KxRegKey* Walk(KxRegKey* node, const std::vector<KxWideString>& path, size_t from = 0) {
    for (size_t i = from; i < path.size() && node != nullptr; ++i) node = node->FindChild(path[i]);
    return node;
}

// Looks without creating; null if either level is missing. Since case is ignored, this also finds
// the SOFTWARE key made elsewhere.
KxRegKey* ClassesKey(RegistryState& state, KxRegRoot root) {
    KxRegKey* software = state.tree.roots[root].FindChild(u"Software");
    return software == nullptr ? nullptr : software->FindChild(u"Classes");
}

// The stored key a target names, or null. HKEY_CLASSES_ROOT looks in the
// user's classes first, then in the machine's.
KxRegKey* FindKey(RegistryState& state, const Target& target) {
    switch (target.root) {
    case kRootLocalMachine: return Walk(&state.tree.roots[kKxRegLocalMachine], target.path);
    case kRootCurrentUser: return Walk(&state.tree.roots[kKxRegCurrentUser], target.path);
    case kRootUsers: return Walk(&state.tree.roots[kKxRegUsers], target.path);
    case kRootCurrentConfig: return Walk(&state.tree.roots[kKxRegCurrentConfig], target.path);
    case kRootClasses: {
        // The first match is the whole answer: the two keys are not merged, so values that only
        // the machine's key has are not found while the user's key exists.
        if (KxRegKey* user = Walk(ClassesKey(state, kKxRegCurrentUser), target.path)) return user;
        return Walk(ClassesKey(state, kKxRegLocalMachine), target.path);
    }
    }
    return nullptr;
}

// The key a target names, created with its parents. Through
// HKEY_CLASSES_ROOT, keys that exist in the user's classes are written there,
// all others in the machine's.
KxRegKey* CreateKey(RegistryState& state, const Target& target, bool* created) {
    KxRegKey* node;
    switch (target.root) {
    case kRootClasses:
        // The full path is tested, not its beginning. If the user's classes hold .abc but not
        // .abc\Shell, then .abc\Shell is created in the machine's classes, together with an .abc
        // there if needed.
        if (Walk(ClassesKey(state, kKxRegCurrentUser), target.path) != nullptr) {
            node = ClassesKey(state, kKxRegCurrentUser);
        } else {
            node = state.tree.roots[kKxRegLocalMachine].AddChild(u"SOFTWARE")->AddChild(u"Classes");
        }
        break;
    case kRootLocalMachine: node = &state.tree.roots[kKxRegLocalMachine]; break;
    case kRootCurrentUser: node = &state.tree.roots[kKxRegCurrentUser]; break;
    case kRootUsers: node = &state.tree.roots[kKxRegUsers]; break;
    default: node = &state.tree.roots[kKxRegCurrentConfig]; break;
    }
    *created = false;
    // Goes down one level per name and adds what is missing, so one new level anywhere in the path
    // is enough to set *created.
    for (const KxWideString& name : target.path) {
        KxRegKey* child = node->FindChild(name);
        if (child == nullptr) {
            child = node->AddChild(name);
            *created = true;
        }
        node = child;
    }
    return node;
}

// The error for a handle whose key vanished, or a subkey that is missing.
LSTATUS MissingKeyStatus(RegistryState& state, HKEY key) {
    RootId root;
    if (PredefinedRoot(key, &root)) return ERROR_FILE_NOT_FOUND;
    // The handle is dereferenced without a lookup, so it must have passed TargetOf first. If the
    // handle's own key still resolves, the subkey is the missing part; if not, the key was deleted
    // under the handle.
    auto* open_key = reinterpret_cast<OpenKey*>(key);
    Target base{open_key->root, open_key->path, open_key->writable};
    return FindKey(state, base) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
}

// The target a handle and subkey name, and the key it names in the loaded
// contents. ERROR_SUCCESS with *key set, else the status the call returns.
LSTATUS FindTargetKey(RegistryState& state, HKEY handle, LPCWSTR sub_key, Target* target, KxRegKey** key) {
    const LSTATUS status = TargetOf(state, handle, sub_key, target);
    if (status != ERROR_SUCCESS) return status;
    *key = FindKey(state, *target);
    return *key == nullptr ? MissingKeyStatus(state, handle) : static_cast<LSTATUS>(ERROR_SUCCESS);
}

// The reading calls' common start: the file's contents loaded, then
// FindTargetKey.
LSTATUS LoadAndFindKey(RegistryState& state, HKEY handle, LPCWSTR sub_key, Target* target, KxRegKey** key) {
    // No file lock is taken for reading. Save swaps the file by rename, so a reader opens either
    // the old contents or the new ones, not a mixture. The key found is valid only while the
    // caller holds the mutex, as another load may replace the tree.
    const LSTATUS status = Load(state);
    if (status != ERROR_SUCCESS) return status;
    return FindTargetKey(state, handle, sub_key, target, key);
}

bool ValidValueName(LPCWSTR name) {
    // One unit beyond the limit is enough to recognise a name that is too long.
    size_t length = KxWideLength(name, kKxRegMaxValueNameUnits + 1);
    if (length > kKxRegMaxValueNameUnits) return false;
    // A line break in a name would split its line in the file and make it unreadable to the
    // parser.
    return KxWideStringView(name == nullptr ? u"" : name, length).find_first_of(u"\r\n") == KxWideStringView::npos;
}

// Null and the empty string both stand for the default value.
KxWideStringView ValueName(LPCWSTR name) { return name == nullptr ? KxWideStringView() : KxWideStringView(name); }

// Runs a change under the file lock on fresh contents and saves it when the
// change reports success.
template <typename Change>
LSTATUS Modify(RegistryState& state, Change change) {
    std::string path = KxRegistryFilePath();
    // Taken before the load, not just before the save. Contents read without the lock could lack
    // another process's change, and saving them would undo it.
    FileLock lock(path);
    if (!lock.held()) return ERROR_CANTWRITE;
    state.loaded = false;  // another process may have written since
    LSTATUS status = Load(state);
    if (status != ERROR_SUCCESS) return status;
    bool changed = false;
    status = change(&changed);
    // A change that altered nothing leaves the file alone. The callback must set the flag whenever
    // it touched the tree, and must not touch the tree before it returns an error, because the
    // tree stays loaded.
    if (status != ERROR_SUCCESS || !changed) return status;
    status = Save(state);
    if (status != ERROR_SUCCESS) state.loaded = false;  // drop the unsaved change
    return status;
}

// ---- Value data as RegGetValueW returns it ----------------------------------------

DWORD TypeFlag(DWORD type) {
    // Maps a stored type to its bit in dwFlags. A type without a bit gives 0 and so passes only
    // when the caller accepts all types.
    switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
    }
}

// The value's UTF-16 units (an odd last byte is dropped).
KxWideString UnitsOf(const std::vector<uint8_t>& data) {
    KxWideString units;
    // Five bytes give two units. Stopping at i + 1 keeps the read of the high byte inside the
    // data.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    return units;
}

std::vector<uint8_t> BytesOf(const KxWideString& units) {
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// %NAME% from the environment; unknown names and a lone % stay as written.
KxWideString Expand(KxWideStringView text) {
    KxWideString out;
    size_t at = 0;
    // Each round handles one pair of % signs. Leaving the loop means that no full pair remains,
    // and the rest is copied after it.
    while (at < text.size()) {
        size_t open = text.find(u'%', at);
        if (open == KxWideStringView::npos) break;
        size_t close = text.find(u'%', open + 1);
        if (close == KxWideStringView::npos) break;
        out.append(text.substr(at, open - at));
        std::string name;
        const char* value = nullptr;
        // "%%" encloses no name, so the environment is not asked and the text stays.
        if (close > open + 1 && KxUtf16ToUtf8(text.substr(open + 1, close - open - 1), &name)) {
            value = std::getenv(name.c_str());
        }
        KxWideString wide;
        if (value != nullptr && KxUtf8ToUtf16(value, &wide)) {
            out.append(wide);
            at = close + 1;
        } else {
            // The search resumes at the closing %, as it may open the next name. In "100% of
            // %HOME%" the piece "% of " is copied unchanged, and the second % then opens HOME.
            out.append(text.substr(open, close - open));
            at = close;
        }
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::string KxRegistryFilePath() {
    const char* setting = std::getenv("KXVEDRA_REGISTRY");
    // A variable that is set but empty counts as not set.
    if (setting != nullptr && setting[0] != 0) return setting;
    return KxDataFolder() + "/registry.reg";
}

std::string KxRegistryLastError() {
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Load(state);
    // The copy is made before the mutex is released, so later loads cannot change the text the
    // caller holds.
    return state.last_error;
}

LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                            LPDWORD pcbData) {
    // Kept apart from *pcbData, which may be overwritten with the needed size before fail runs.
    // Clearing by that larger number would write past the caller's buffer.
    DWORD capacity = (pvData != nullptr && pcbData != nullptr) ? *pcbData : 0;
    auto fail = [&](LSTATUS status) {
        if ((dwFlags & RRF_ZEROONFAILURE) != 0 && pvData != nullptr && capacity > 0) std::memset(pvData, 0, capacity);
        return status;
    };
    // These faults return without clearing the buffer. Besides an empty type filter and a buffer
    // without a size, a restricted filter naming REG_EXPAND_SZ is refused while expansion is on,
    // since an expanded value is returned as REG_SZ.
    if ((dwFlags & RRF_RT_ANY) == 0 || (pvData != nullptr && pcbData == nullptr) ||
        ((dwFlags & RRF_RT_ANY) != RRF_RT_ANY && (dwFlags & RRF_RT_REG_EXPAND_SZ) != 0 &&
         (dwFlags & RRF_NOEXPAND) == 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Target target;
    KxRegKey* key = nullptr;
    if (LSTATUS status = LoadAndFindKey(state, hkey, lpSubKey, &target, &key); status != ERROR_SUCCESS) {
        return fail(status);
    }
    const KxRegValue* value = key->FindValue(ValueName(lpValue));
    if (value == nullptr) return fail(ERROR_FILE_NOT_FOUND);

    DWORD type = value->type;
    // A copy, because expansion and added terminators must not alter the stored value.
    std::vector<uint8_t> data = value->data;
    bool expand = type == REG_EXPAND_SZ && (dwFlags & RRF_NOEXPAND) == 0;
    // All bits together mean no filter at all, which also admits types that have no bit of their
    // own.
    DWORD accepted = (dwFlags & RRF_RT_ANY) == RRF_RT_ANY ? 0xFFFFFFFFu : (dwFlags & RRF_RT_ANY);
    // A string about to be expanded is judged as REG_SZ, the type the caller will receive.
    DWORD flag = expand ? RRF_RT_REG_SZ : TypeFlag(type);
    if (accepted != 0xFFFFFFFFu && (flag & accepted) == 0) return fail(ERROR_UNSUPPORTED_TYPE);
    // Numbers must have their width; binary data stands in for one only
    // with exactly that many bytes.
    DWORD kinds = dwFlags & RRF_RT_ANY;
    // A REG_DWORD of three bytes fails even if the caller accepts every type. For binary data the
    // width matters only when the filter is exactly RRF_RT_DWORD or RRF_RT_QWORD.
    if ((type == REG_DWORD && data.size() != 4) || (type == REG_QWORD && data.size() != 8) ||
        (type == REG_BINARY && kinds == RRF_RT_DWORD && data.size() != 4) ||
        (type == REG_BINARY && kinds == RRF_RT_QWORD && data.size() != 8)) {
        return fail(ERROR_DATATYPE_MISMATCH);
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        KxWideString units = UnitsOf(data);
        if (expand) {
            // Expansion covers the text before the first zero unit; without one, end is npos and
            // substr takes everything.
            size_t end = units.find(u'\0');
            units = Expand(KxWideStringView(units).substr(0, end));
            type = REG_SZ;
        }
        // Strings are returned with a terminator even if stored without one: the four bytes of
        // "ab" become six, and empty data becomes one zero unit.
        if (units.empty() || units.back() != 0) units.push_back(0);
        // A list ends in two zero units: a,0 becomes a,0,0, and empty data, already given one zero
        // above, becomes 0,0.
        if (type == REG_MULTI_SZ && (units.size() < 2 || units[units.size() - 2] != 0)) units.push_back(0);
        data = BytesOf(units);
    }
    // Set before the sizes are compared, so a caller with too small a buffer still learns the
    // type.
    if (pdwType != nullptr) *pdwType = type;
    DWORD needed = static_cast<DWORD>(data.size());
    // A size query. The number is that of the converted data, so expansion and added terminators
    // are included.
    if (pvData == nullptr) {
        if (pcbData != nullptr) *pcbData = needed;
        return ERROR_SUCCESS;
    }
    if (capacity < needed) {
        *pcbData = needed;
        return fail(ERROR_MORE_DATA);
    }
    if (needed > 0) std::memcpy(pvData, data.data(), needed);
    *pcbData = needed;
    return ERROR_SUCCESS;
}

// Hands out the stored bytes as they are: unlike RegGetValueW it does not expand, add terminators,
// filter by type or check widths.
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Target target;
    KxRegKey* key = nullptr;
    if (LSTATUS status = LoadAndFindKey(state, hKey, nullptr, &target, &key); status != ERROR_SUCCESS) return status;
    const KxRegValue* value = key->FindValue(ValueName(lpValueName));
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (lpType != nullptr) *lpType = value->type;
    DWORD needed = static_cast<DWORD>(value->data.size());
    // The first check already excluded a buffer without a size, so such a call only asks for the
    // type or whether the value exists.
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    if (lpData == nullptr) {
        *lpcbData = needed;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < needed) {
        *lpcbData = needed;
        return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(lpData, value->data.data(), needed);
    *lpcbData = needed;
    return ERROR_SUCCESS;
}

// Opens existing keys only. The result is a heap object that the caller keeps until RegCloseKey;
// later calls through it resolve its path again.
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    (void)ulOptions;
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Target target;
    KxRegKey* key = nullptr;
    if (LSTATUS status = LoadAndFindKey(state, hKey, lpSubKey, &target, &key); status != ERROR_SUCCESS) return status;
    // Any one of these rights makes the handle writable for every kind of change that tests the
    // flag.
    bool writable = (samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) != 0;
    // The path is moved out of target, which must not be used as a path after this.
    auto* open_key = new OpenKey{target.root, std::move(target.path), writable};
    state.handles.insert(open_key);
    *phkResult = reinterpret_cast<HKEY>(open_key);
    return ERROR_SUCCESS;
}

// Opens a key or creates it with its missing parents. The callback fills target and created for
// the code after Modify, and the handle is made only once the change is saved, so a failed save
// leaves no handle behind.
LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    (void)Reserved;
    (void)lpClass;
    (void)dwOptions;
    (void)lpSecurityAttributes;
    if (phkResult == nullptr || lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Target target;
    bool created = false;
    LSTATUS status = Modify(state, [&](bool* changed) {
        LSTATUS found = TargetOf(state, hKey, lpSubKey, &target);
        if (found != ERROR_SUCCESS) return found;
        if (FindKey(state, target) == nullptr) {
            RootId root;
            // Without this test, creating a subkey through the handle of a deleted key would bring
            // that key back as a missing parent.
            if (!PredefinedRoot(hKey, &root) && MissingKeyStatus(state, hKey) == ERROR_KEY_DELETED) {
                return static_cast<LSTATUS>(ERROR_KEY_DELETED);
            }
            // Needed only for creation; a key that exists can be opened through a handle that is
            // not writable.
            if (!target.writable) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
            CreateKey(state, target, &created);
            *changed = created;
        }
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (status != ERROR_SUCCESS) return status;
    bool writable = (samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) != 0;
    auto* open_key = new OpenKey{target.root, std::move(target.path), writable};
    state.handles.insert(open_key);
    *phkResult = reinterpret_cast<HKEY>(open_key);
    if (lpdwDisposition != nullptr) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    RootId root;
    // Roots own no memory, so closing one succeeds and they stay usable.
    if (PredefinedRoot(hKey, &root)) return ERROR_SUCCESS;
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto* open_key = reinterpret_cast<OpenKey*>(hKey);
    // erase tests and removes in one step, so closing the same handle twice gives an error instead
    // of a second delete.
    if (hKey == nullptr || state.handles.erase(open_key) == 0) return ERROR_INVALID_HANDLE;
    delete open_key;
    return ERROR_SUCCESS;
}

namespace {

// Shared by both setting calls, which hold the mutex. create_key decides what a missing key means:
// an error for RegSetValueExW, a key to be made for RegSetKeyValueW.
LSTATUS SetValueLocked(RegistryState& state, HKEY hKey, LPCWSTR lpSubKey, bool create_key, LPCWSTR lpValueName,
                       DWORD dwType, const BYTE* lpData, DWORD cbData) {
    // Null data with a size of zero is allowed and stores a value without bytes.
    if ((lpData == nullptr && cbData != 0) || !ValidValueName(lpValueName)) return ERROR_INVALID_PARAMETER;
    return Modify(state, [&](bool* changed) {
        Target target;
        LSTATUS status = TargetOf(state, hKey, lpSubKey, &target);
        if (status != ERROR_SUCCESS) return status;
        if (!target.writable) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        KxRegKey* key = FindKey(state, target);
        if (key == nullptr) {
            if (!create_key) return MissingKeyStatus(state, hKey);
            RootId root;
            // As in RegCreateKeyExW, a handle whose own key is gone must not recreate it.
            if (!PredefinedRoot(hKey, &root) && MissingKeyStatus(state, hKey) == ERROR_KEY_DELETED) {
                return static_cast<LSTATUS>(ERROR_KEY_DELETED);
            }
            bool created = false;
            key = CreateKey(state, target, &created);
        } else if (target.root == kRootClasses) {
            // Writes through the classes root go where the key was found.
            bool created = false;
            key = CreateKey(state, target, &created);
        }
        KxRegValue value;
        value.name.assign(ValueName(lpValueName));
        value.type = dwType;
        // Stored exactly as given: strings get no terminator and numbers no width check here,
        // which is why RegGetValueW does both when reading.
        if (cbData > 0) value.data.assign(lpData, lpData + cbData);
        key->SetValue(std::move(value));
        *changed = true;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

}  // namespace

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    (void)Reserved;
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return SetValueLocked(state, hKey, nullptr, false, lpValueName, dwType, lpData, cbData);
}

LSTATUS WINAPI RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData,
                               DWORD cbData) {
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return SetValueLocked(state, hKey, lpSubKey, true, lpValueName, dwType, static_cast<const BYTE*>(lpData), cbData);
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return Modify(state, [&](bool* changed) {
        Target target;
        LSTATUS status = TargetOf(state, hKey, nullptr, &target);
        if (status != ERROR_SUCCESS) return status;
        if (!target.writable) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        KxRegKey* key = FindKey(state, target);
        if (key == nullptr) return MissingKeyStatus(state, hKey);
        // Returns before the flag is set, so asking for an absent value does not rewrite the file.
        if (!key->RemoveValue(ValueName(lpValueName))) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        *changed = true;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

namespace {

// Removes the key a target names (its subtree with it, or only when it has
// no subkeys), from the hive where it was found.
LSTATUS DeleteKeyLocked(RegistryState& state, HKEY hKey, LPCWSTR lpSubKey, bool whole_tree) {
    return Modify(state, [&](bool* changed) {
        Target target;
        KxRegKey* key = nullptr;
        // Modify has just loaded the file under the lock, so the search starts without another
        // Load.
        if (LSTATUS status = FindTargetKey(state, hKey, lpSubKey, &target, &key); status != ERROR_SUCCESS) {
            return status;
        }
        // Tested before anything is touched, so a refused deletion leaves the tree as it was.
        if (!whole_tree && !key->children.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        if (target.path.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);  // a root stays
        // A key is removed through its parent: for A\B\C the walk ends at A\B, and "C" is removed
        // there.
        Target parent_target = target;
        KxWideString name = parent_target.path.back();
        parent_target.path.pop_back();
        KxRegKey* parent = nullptr;
        if (target.root == kRootClasses) {
            // The hive is chosen by the full path, not the parent's. The parent may exist in the
            // user's classes while the key itself is only in the machine's; FindKey on the parent
            // path would then return the wrong parent.
            KxRegKey* user = Walk(ClassesKey(state, kKxRegCurrentUser), target.path);
            KxRegKey* classes = ClassesKey(state, user != nullptr ? kKxRegCurrentUser : kKxRegLocalMachine);
            parent = parent_target.path.empty() ? classes : Walk(classes, parent_target.path);
        } else {
            parent = FindKey(state, parent_target);
        }
        if (parent == nullptr || !parent->RemoveChild(name)) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        *changed = true;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

}  // namespace

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    // Only null is refused; an empty string passes and names the handle's own key.
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return DeleteKeyLocked(state, hKey, lpSubKey, false);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A named subkey is removed itself along with all below it. Without a name, the key stays and
    // just its values and children go, which is also possible for a root.
    if (lpSubKey != nullptr && lpSubKey[0] != 0) return DeleteKeyLocked(state, hKey, lpSubKey, true);
    // No subkey: empty the key itself.
    return Modify(state, [&](bool* changed) {
        Target target;
        KxRegKey* key = nullptr;
        if (LSTATUS status = FindTargetKey(state, hKey, nullptr, &target, &key); status != ERROR_SUCCESS) {
            return status;
        }
        *changed = !key->values.empty() || !key->children.empty();
        // The flag had to be worked out before this, since both lists are empty afterwards. A key
        // that was already empty causes no save.
        key->values.clear();
        key->children.clear();
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

// Gives the child at dwIndex in stored order. Each call looks at the current contents, so if a
// child is deleted during an enumeration, those behind it move down by one and counting up skips
// one.
LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Target target;
    KxRegKey* key = nullptr;
    if (LSTATUS status = LoadAndFindKey(state, hKey, nullptr, &target, &key); status != ERROR_SUCCESS) return status;
    if (dwIndex >= key->children.size()) return ERROR_NO_MORE_ITEMS;
    const KxWideString& name = key->children[dwIndex]->name;
    // The count includes the terminator on entry and excludes it on return: "Run" needs room for 4
    // units and reports 3.
    if (*lpcchName < name.size() + 1) return ERROR_MORE_DATA;
    name.copy(lpName, name.size());
    // The string's copy method writes no terminator, so it is added by hand.
    lpName[name.size()] = 0;
    *lpcchName = static_cast<DWORD>(name.size());
    // The tree holds neither class names nor times, so the class comes back empty and the time as
    // zero.
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) lpClass[0] = 0;
    if (lpcchClass != nullptr) *lpcchClass = 0;
    if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

// Enumerates values in stored order, the default value among them with an empty name. Both buffer
// sizes are checked before anything is copied, so name and data arrive together or not at all.
LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    RegistryState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    Target target;
    KxRegKey* key = nullptr;
    if (LSTATUS status = LoadAndFindKey(state, hKey, nullptr, &target, &key); status != ERROR_SUCCESS) return status;
    if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
    const KxRegValue& value = key->values[dwIndex];
    if (*lpcchValueName < value.name.size() + 1) return ERROR_MORE_DATA;
    DWORD needed = static_cast<DWORD>(value.data.size());
    if (lpData != nullptr && *lpcbData < needed) {
        *lpcbData = needed;
        return ERROR_MORE_DATA;
    }
    value.name.copy(lpValueName, value.name.size());
    lpValueName[value.name.size()] = 0;
    *lpcchValueName = static_cast<DWORD>(value.name.size());
    if (lpType != nullptr) *lpType = value.type;
    if (lpData != nullptr && needed > 0) std::memcpy(lpData, value.data.data(), needed);
    // Also set when lpData is null, which lets a caller learn the data size along with the name.
    if (lpcbData != nullptr) *lpcbData = needed;
    return ERROR_SUCCESS;
}

#endif
