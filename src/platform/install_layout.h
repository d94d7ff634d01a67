#pragma once
#include <filesystem>

namespace kestrin::platform {

// Where an installed Kestrin keeps its files, found from the running
// executable so any install prefix works: PREFIX/bin holds kestrin and
// kestrinctl, PREFIX/lib/kestrin the loadable modules, PREFIX/libexec/kestrin
// the simulator and PREFIX/share/kestrin the help pages.
// The folder of the running executable; empty when it cannot be found out.
std::filesystem::path ExecutableDir();
std::filesystem::path InstalledLibDir();
std::filesystem::path InstalledLibexecDir();
std::filesystem::path InstalledShareDir();

}  // namespace kestrin::platform
