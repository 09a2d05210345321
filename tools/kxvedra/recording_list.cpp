/*
 * Turns one command argument into recording paths appended to the caller's vector. An argument
 * with a leading @ is read as a list, and its lines go through the same path step as a plain
 * argument, so a line may name a folder but not another list. The extension test filters folder
 * contents only; a file named directly is taken whatever its name. When a list fails partway,
 * paths from its earlier lines stay in the vector.
 */
#include "tools/kxvedra/recording_list.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

namespace kxvedra {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extensions of every major format libsndfile reads, and the common
// second names of some of them.
const std::set<std::string>& SoundFileExtensions() {
    // Built on the first call and then shared; the language makes this initialization happen once
    // even with several threads.
    static const std::set<std::string> extensions = [] {
        std::set<std::string> found = {"wav",  "flac", "ogg", "oga", "opus", "aif",
                                       "aiff", "au",   "snd", "caf", "w64",  "mp3"};
        int count = 0;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            // The format field goes in as an index and comes back as the format's code.
            info.format = i;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info)) == 0 && info.extension != nullptr)
                found.insert(Lower(info.extension));
        }
        found.erase("raw");  // headerless: nothing says its rate or encoding
        return found;
    }();
    return extensions;
}

bool ExpandFolder(const fs::path& folder, std::vector<std::string>* paths, std::string* error) {
    std::error_code code;
    std::vector<std::string> found;
    // Subfolders are not entered. An entry whose type cannot be read is skipped, because a
    // successful increment clears the code again; a failure to open or advance ends the loop with
    // the code set.
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        if (!it->is_regular_file(code) || !HasSoundFileExtension(it->path().filename().string())) continue;
        found.push_back(it->path().string());
    }
    if (code) {
        *error = folder.string() + ": " + code.message();
        return false;
    }
    if (found.empty()) {
        *error = folder.string() + ": the folder holds no sound file";
        return false;
    }
    // Sorting the folder's own names before appending leaves the order of earlier arguments
    // untouched.
    std::sort(found.begin(), found.end());  // byte order, as the C locale sorts
    paths->insert(paths->end(), found.begin(), found.end());
    return true;
}

bool ExpandPath(const fs::path& path, std::vector<std::string>* paths, std::string* error) {
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (code || !fs::exists(status)) {
        *error = path.string() + ": " + (code ? code.message() : "No such file or directory");
        return false;
    }
    if (fs::is_directory(status)) return ExpandFolder(path, paths, error);
    paths->push_back(path.string());
    return true;
}

bool ExpandList(const fs::path& list, std::vector<std::string>* paths, std::string* error) {
    std::ifstream file(list);
    if (!file) {
        std::error_code code;
        *error = list.string() + ": " + (fs::exists(list, code) ? "cannot be read" : "No such file or directory");
        return false;
    }
    // For "sets/a.lst" the line "x.wav" becomes "sets/x.wav"; a list named without a folder has an
    // empty base, which leaves the line as it is.
    const fs::path base = list.parent_path();
    size_t line_number = 0;
    for (std::string line; std::getline(file, line);) {
        // Skipped lines are counted too, so the number in an error matches the one an editor
        // shows.
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const fs::path entry = fs::path(line).is_absolute() ? fs::path(line) : base / line;
        if (!ExpandPath(entry, paths, error)) {
            *error = list.string() + ":" + std::to_string(line_number) + ": " + *error;
            return false;
        }
    }
    // A read error ends the loop just as the end of the file does; only bad() tells them apart.
    if (file.bad()) {
        *error = list.string() + ": read error";
        return false;
    }
    return true;
}

}  // namespace

bool HasSoundFileExtension(const std::string& name) {
    // Only the last dot counts: "a.b.WAV" is tested as "wav", while "wav" and "take." have no
    // extension.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot + 1 < name.size() &&
           SoundFileExtensions().count(Lower(name.substr(dot + 1))) != 0;
}

bool ExpandRecordings(const std::string& argument, std::vector<std::string>* paths, std::string* error) {
    // A lone "@" is treated as an ordinary path.
    if (argument.size() > 1 && argument[0] == '@') return ExpandList(argument.substr(1), paths, error);
    return ExpandPath(argument, paths, error);
}

}  // namespace kxvedra
