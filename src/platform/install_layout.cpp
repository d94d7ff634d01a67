#include "platform/install_layout.h"

#include <system_error>

namespace kestrin::platform {

std::filesystem::path ExecutableDir() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path(error) : self.parent_path();
}

std::filesystem::path InstalledLibDir() { return (ExecutableDir() / ".." / "lib" / "kestrin").lexically_normal(); }

std::filesystem::path InstalledLibexecDir() {
    return (ExecutableDir() / ".." / "libexec" / "kestrin").lexically_normal();
}

std::filesystem::path InstalledShareDir() {
    return (ExecutableDir() / ".." / "share" / "kestrin").lexically_normal();
}

}  // namespace kestrin::platform
