#include "app/help_pages.h"

#include "platform/install_layout.h"

namespace kestrin::app {

std::string ShippedHelpPageIn(const std::string& fileName, std::initializer_list<std::filesystem::path> folders) {
    for (const std::filesystem::path& folder : folders) {
        if (folder.empty()) continue;
        std::error_code error;
        std::filesystem::path page = std::filesystem::weakly_canonical(folder / fileName, error);
        if (!error && std::filesystem::is_regular_file(page, error)) return "file://" + page.string();
    }
    return {};
}

std::string ShippedHelpPage(const std::string& fileName) {
    std::filesystem::path exeDir = platform::ExecutableDir();
    return ShippedHelpPageIn(fileName, {exeDir.empty() ? exeDir : exeDir / ".." / "share" / "kestrin" / "help",
                                        std::filesystem::path(KESTRIN_SHARE_SOURCE_DIR) / "help"});
}

}  // namespace kestrin::app
