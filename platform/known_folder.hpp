// The user's application-data folders. Windows: SHGetKnownFolderPath (LocalAppData,
// RoamingAppData). Linux: the XDG state home ($XDG_STATE_HOME when absolute, else
// ~/.local/state) and the XDG config home ($XDG_CONFIG_HOME when absolute, else ~/.config);
// none when no home folder is known.
#pragma once

#include <filesystem>
#include <optional>

namespace tonvera::known_folder {

std::optional<std::filesystem::path> local_app_data();
std::optional<std::filesystem::path> roaming_app_data();

}  // namespace tonvera::known_folder
