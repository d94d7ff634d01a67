#pragma once
#include <filesystem>
#include <string>

namespace kestrin::app {

// The address of a help page shipped with Kestrin: `../share/kestrin/help/`
// beside the executable when installed, else the source tree's copy; "" when
// neither has the page.
std::string ShippedHelpPage(const std::string& fileName);

// The same, looked up in the given folders in order.
std::string ShippedHelpPageIn(const std::string& fileName, std::initializer_list<std::filesystem::path> folders);

}  // namespace kestrin::app
