#pragma once
#include <filesystem>
#include <functional>

#include "app/settings_files.h"
#include "state/tokens.h"

namespace kestrin::platform {
class SecretSeal;
}
namespace kestrin::state {
class WindowState;
class WordList;
class UserInterface;
}  // namespace kestrin::state

namespace kestrin::app {

// What the settings load asks of the Jinbao client; tests replace them.
struct JinbaoHooks {
    // Reads the stored tokens from ac.ini.
    std::function<state::Tokens(const std::filesystem::path& acIni, const platform::SecretSeal& seal)> readTokens =
        ReadAcIni;
    // Lists the user's promotion positions into pidCombo and groupPidCombo
    // (the work of refreshPidsButton); runs when a stored token was loaded.
    // Left empty, the App's own refresh over the open platform runs.
    std::function<void()> refreshPromotionPositions;
};

// Restores and saves the window's settings in pz.ini, and loads ac.ini.
class Settings {
public:
    Settings(SettingsFiles files, state::WindowState& window, state::TokenStore& tokens,
             platform::SecretSeal& seal, state::UserInterface& ui, JinbaoHooks hooks);

    // Sets control texts and check marks from pz.ini, then loads the tokens.
    // Each pz.ini section counts only when its first key is non-empty.
    void Load();

    // saveRebatePageButton: [fl] 1..8.
    void SaveRebatePage();
    // saveGuidePageButton: rebuilds the purchase words, then [dg] 1,2,3,5,10,6,7,8,9.
    void SaveGuidePage(state::WordList& purchaseWords);
    // saveFiltersButton: [sx] 1,2,3,7,4,5,6,8; no message.
    void SaveFilters();

    const SettingsFiles& Files() const { return files_; }
    const JinbaoHooks& Hooks() const { return hooks_; }

private:
    SettingsFiles files_;
    state::WindowState& window_;
    state::TokenStore& tokens_;
    platform::SecretSeal& seal_;
    state::UserInterface& ui_;
    JinbaoHooks hooks_;
};

inline constexpr int kRefreshTokenPeriodMs = 1800000;
inline constexpr const char* kOperationDoneText = "操作已完成";

}  // namespace kestrin::app
