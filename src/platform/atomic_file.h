#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// Replaces the file with `bytes` so that a crash leaves either the old or the new
// file whole: temporary file in the same folder, fsync, rename, fsync of the folder.
// A new file gets mode 0600; an existing one keeps its mode. false when it failed.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// The whole file; nullopt when it is missing or unreadable.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace kestrin::platform
