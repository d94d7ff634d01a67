#pragma once
#include <filesystem>
#include <string>

namespace kestrin::gui {

// The built-in skin handed to the skin library: ".SHE" and the colours of the
// window's parts, one name=#rrggbb a line.
const std::string& BuiltInSkinData();

// Start-up's skin step: finds the skin library (the run directory's copy,
// else the system directory's) and attaches the built-in skin; without a
// usable library the window keeps the standard look. Problems go to stderr.
bool AttachBuiltInSkin();

// The library the built-in skin was attached from (empty when none was), for
// kestrin-auth to draw its window the same way.
const std::filesystem::path& AttachedSkinLibrary();

}  // namespace kestrin::gui
