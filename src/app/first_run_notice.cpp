#include "app/first_run_notice.h"

#include <cstdlib>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/install_layout.h"

namespace kestrin::app {
namespace {

// The first of LC_ALL, LC_MESSAGES and LANG that is set (as setlocale reads them).
std::string_view Locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

}  // namespace

std::string AccountRiskNotice() {
    const std::string_view locale = Locale();
    const bool chinese = locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0 ||
                         locale.rfind("zh", 0) == 0;
    const std::string file = chinese ? "account-risk.zh_CN.txt" : "account-risk.en.txt";
    const std::filesystem::path exeDir = platform::ExecutableDir();
    for (const std::filesystem::path& folder :
         {exeDir.empty() ? exeDir : exeDir / ".." / "share" / "kestrin" / "notices",
          std::filesystem::path(KESTRIN_SHARE_SOURCE_DIR) / "notices"}) {
        if (folder.empty()) continue;
        if (auto text = platform::ReadWholeFile(folder / file); text && !text->empty()) {
            if (text->back() != '\n') *text += '\n';
            return *text;
        }
    }
    return {};
}

bool HasStoredSession(const std::filesystem::path& dataDir) {
    std::error_code error;
    return std::filesystem::file_size(dataDir / "wx.data", error) > 0 && !error;
}

bool AccountNoticeDismissed(const std::filesystem::path& dataDir) {
    std::error_code error;
    return std::filesystem::exists(dataDir / "account-notice.dismissed", error);
}

bool DismissAccountNotice(const std::filesystem::path& dataDir) {
    return platform::WriteFileAtomically(dataDir / "account-notice.dismissed", "1\n");
}

}  // namespace kestrin::app
