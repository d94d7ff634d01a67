#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// Replaces the file with `bytes` so that a crash leaves either the old or the new
// file whole: temporary file in the same folder, fsync, rename, fsync of the folder.
// A new file gets mode 0600; an existing one keeps its mode. false when it failed.
// The temporary ".<name>.tmp-XXXXXX" is locked while it exists, so a cleaner
// can tell a write under way from one whose process was killed.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporaries that writes of this file left behind when their
// process died (no one holds their lock); a write under way is left alone.
void RemoveStaleTemporaries(const std::filesystem::path& path);

// The whole file; nullopt when it is missing or unreadable.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace kestrin::platform
