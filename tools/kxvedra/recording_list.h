// The recordings a command names: files, folders (every sound file in the
// folder itself, sorted by name byte for byte, as the C locale sorts) and
// @LIST files (one path a line; relative paths are taken from the list's
// folder; empty lines and lines starting with # are skipped).
#ifndef KXVEDRA_TOOLS_KXVEDRA_RECORDING_LIST_H
#define KXVEDRA_TOOLS_KXVEDRA_RECORDING_LIST_H

#include <string>
#include <vector>

namespace kxvedra {

// Appends the recordings `argument` names to *paths; false with *error
// ("<path>: <cause>") when a named file, folder or list does not exist or
// cannot be read, or a folder holds no sound file.
bool ExpandRecordings(const std::string& argument, std::vector<std::string>* paths, std::string* error);

// True when the file name ends in an extension of a format libsndfile reads.
bool HasSoundFileExtension(const std::string& name);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_RECORDING_LIST_H
