#include "platform/install_layout.h"

#include <system_error>

namespace kestrin::platform {

std::filesystem::path ExecutableDir() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Never the working directory: files are looked up beside the program only.
    return error ? std::filesystem::path() : self.parent_path();
}

namespace {

// PREFIX/<parts> from the executable's folder; empty when that is unknown.
std::filesystem::path BesideBin(const char* top) {
    const std::filesystem::path bin = ExecutableDir();
    if (bin.empty()) return {};
    return (bin / ".." / top / "kestrin").lexically_normal();
}

}  // namespace

std::filesystem::path InstalledLibDir() { return BesideBin("lib"); }

std::filesystem::path InstalledLibexecDir() { return BesideBin("libexec"); }

std::filesystem::path InstalledShareDir() { return BesideBin("share"); }

}  // namespace kestrin::platform
