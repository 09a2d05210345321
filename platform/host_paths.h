// Where this build keeps the platform's places on the host: the data folder
// that holds the default drive folders and the default registry file.
// Internal to the platform layer.
#pragma once

#include <string>

// $XDG_DATA_HOME/kxvedra, else $HOME/.local/share/kxvedra, else
// /tmp/kxvedra-<user id> when neither is set.
std::string KxDataFolder();
// Creates `folder` and its missing parents (mode 0777 before the umask);
// false with errno set when that fails.
bool KxMakeFolders(const std::string& folder);
