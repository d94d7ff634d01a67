#pragma once
#include <string>
#include <string_view>

namespace kestrin {

// True when argv asks for the version ("--version" before any "--"); the
// caller then prints VersionLine and exits before starting anything else.
bool AsksForVersion(int argc, const char* const* argv);
// "NAME VERSION" and a line feed.
std::string VersionLine(std::string_view name);

}  // namespace kestrin
