/*
 * Picks the folder for the program's data and tries to create it. ResolveDataDir takes the first
 * non-empty source in order, makes the path absolute and creates its missing folders; HomeDir
 * serves the last fallback. An environment variable set to nothing counts as unset.
 */
#include "platform/data_dir.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace kestrin::platform {
namespace {

std::filesystem::path FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return (value && *value) ? std::filesystem::path(value) : std::filesystem::path();
}

// Creates the missing folders of `dir` private to the user; existing ones are left as they are.
void CreatePrivateFolders(const std::filesystem::path& dir) {
    std::error_code ec;
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        // The root is its own parent, so without this the walk up could go on forever.
        if (p == p.parent_path()) break;
    }
    // Parents come first: with only /home/u there, .local is made before share and kestrin. A
    // failed mkdir goes unreported.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::mkdir(it->c_str(), 0700);
}

}  // namespace

std::filesystem::path HomeDir() {
    std::filesystem::path home = FromEnvironment("HOME");
    if (!home.empty()) return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    return std::filesystem::path("/");
}

std::filesystem::path ResolveDataDir(const std::optional<std::filesystem::path>& commandLine) {
    std::filesystem::path dir;
    if (commandLine && !commandLine->empty()) {
        dir = *commandLine;
    } else if (dir = FromEnvironment("KESTRIN_DATA_DIR"); dir.empty()) {
        std::filesystem::path dataHome = FromEnvironment("XDG_DATA_HOME");
        // Relative values are invalid by the XDG rules and ignored.
        if (dataHome.empty() || dataHome.is_relative()) dataHome = HomeDir() / ".local" / "share";
        dir = dataHome / "kestrin";
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    // When no absolute path can be formed, dir stays as it was given.
    if (!ec) dir = absolute.lexically_normal();
    CreatePrivateFolders(dir);
    return dir;
}

}  // namespace kestrin::platform
