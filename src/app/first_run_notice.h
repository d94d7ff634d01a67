#pragma once
#include <filesystem>
#include <string>

namespace kestrin::app {

// The account-risk notice shipped with Kestrin (share/kestrin/notices/
// beside the executable when installed, else the source tree's copy), in
// Chinese unless the locale ($LC_ALL, $LC_MESSAGES, $LANG) is another
// language; "" when neither copy is found.
std::string AccountRiskNotice();

// Whether a WeChat session is stored in the data directory (wx.data): a run
// without one is the first on this account, which the notice is shown before.
bool HasStoredSession(const std::filesystem::path& dataDir);

// The window's copy of the notice: shown at start until "不再提示" is ticked,
// which leaves account-notice.dismissed in the data directory.
bool AccountNoticeDismissed(const std::filesystem::path& dataDir);
bool DismissAccountNotice(const std::filesystem::path& dataDir);

}  // namespace kestrin::app
