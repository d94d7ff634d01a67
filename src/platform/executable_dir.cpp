/*
 * Finds the running program's folder through the /proc/self/exe link, or gives an empty path.
 */
#include "platform/executable_dir.h"

namespace kestrin::platform {

std::filesystem::path ExecutableDir() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return exe.parent_path();
}

}  // namespace kestrin::platform
