#pragma once
#include <filesystem>
#include <optional>

namespace kestrin::platform {

// The folder of every file Kestrin keeps: --data-dir, else $KESTRIN_DATA_DIR, else
// $XDG_DATA_HOME/kestrin (~/.local/share/kestrin). Created (0700) if missing; when it
// cannot be created the path is still returned and the first write there fails.
std::filesystem::path ResolveDataDir(const std::optional<std::filesystem::path>& commandLine);

// $HOME, else the home folder of the current user from the password database.
std::filesystem::path HomeDir();

}  // namespace kestrin::platform
