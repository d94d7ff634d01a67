#include "data/version_option.h"

namespace kestrin {

bool AsksForVersion(int argc, const char* const* argv) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--version") return true;
    }
    return false;
}

std::string VersionLine(std::string_view name) {
    std::string line(name);
    line += ' ';
    line += KESTRIN_VERSION;
    line += '\n';
    return line;
}

}  // namespace kestrin
