/*
 * Picks the per-user data folder from the environment and creates folder chains on demand.
 */
#include "platform/host_paths.h"

#if !defined(_WIN32)

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string KxDataFolder() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // An empty or relative value is passed over for HOME.
    if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/kxvedra";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/kxvedra";
    return "/tmp/kxvedra-" + std::to_string(static_cast<unsigned long>(getuid()));
}

bool KxMakeFolders(const std::string& folder) {
    if (folder.empty()) return true;
    struct stat info;
    if (stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    // Parents come first, since mkdir makes a single level; the recursion ends at an existing
    // folder or the first component.
    size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !KxMakeFolders(folder.substr(0, slash))) return false;
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return true;
    return false;
}

#endif
