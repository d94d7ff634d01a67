#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin::platform {

// The skin library's file name.
inline constexpr const char* kSkinLibraryName = "libkestrin_skin.so";

// Where the skin library is: the given path (blanks around it dropped) when
// that file exists; else the copy in systemDir, else the one in runDir (the
// system copy wins); else the given path as it is.
std::filesystem::path LocateSkinLibrary(std::string_view givenPath, const std::filesystem::path& runDir,
                                        const std::filesystem::path& systemDir);

// The run directory (the executable's folder) and the system directory
// (`../lib/kestrin` from it) of the running program.
std::filesystem::path SkinRunDir();
std::filesystem::path SkinSystemDir();

// Loads the library and hands the skin bytes to its SkinH_AttachRes export;
// true when that answers 0. A library that is missing, not named by an
// absolute path, writable by group or others (or in such a folder), or
// without the export is not loaded; *problem says why.
bool AttachSkin(const std::filesystem::path& library, std::string_view skinData, std::string_view password, int a,
                int b, int c, std::string* problem = nullptr);

}  // namespace kestrin::platform
