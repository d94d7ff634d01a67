#pragma once
#include <string>

namespace kestrin::gui {

// The built-in skin handed to the skin library: ".SHE" and a style sheet.
const std::string& BuiltInSkinData();

// Start-up's skin step: finds the skin library (the run directory's copy,
// else the system directory's) and attaches the built-in skin; without a
// usable library the window keeps the standard look. Problems go to stderr.
bool AttachBuiltInSkin();

}  // namespace kestrin::gui
