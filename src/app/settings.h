#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "app/settings_files.h"
#include "state/tokens.h"

namespace kestrin::bot {
class PositionList;
}
namespace kestrin::platform {
class SecretSeal;
}
namespace kestrin::state {
class ActionTable;
class WindowState;
class WordList;
class UserInterface;
}  // namespace kestrin::state

namespace kestrin::app {

// Restores and saves the window's settings in pz.ini, and loads ac.ini.
class Settings {
public:
    Settings(SettingsFiles files, state::WindowState& window, state::WordList& purchaseWords,
             state::TokenStore& tokens, platform::SecretSeal& seal, state::UserInterface& ui,
             bot::PositionList& positions, std::function<void(const std::string&)> problems = {});

    // saveRebatePageButton, saveGuidePageButton and saveFiltersButton.
    void RegisterActions(state::ActionTable& actions);

    // Sets control texts and check marks from pz.ini and puts the purchase
    // words in effect, then loads the tokens; a stored access token starts a
    // refresh of the position list.
    // Each pz.ini section counts only when its first key is non-empty.
    void Load();

    // saveRebatePageButton: [fl] 1..8.
    void SaveRebatePage();
    // saveGuidePageButton: rebuilds the purchase words, then [dg] 1,2,3,5,10,6,7,8,9.
    void SaveGuidePage();
    // saveFiltersButton: [sx] 1,2,3,7,4,5,6,8; no message.
    void SaveFilters();

private:
    SettingsFiles files_;
    state::WindowState& window_;
    state::WordList& purchaseWords_;
    state::TokenStore& tokens_;
    platform::SecretSeal& seal_;
    state::UserInterface& ui_;
    bot::PositionList& positions_;
    std::function<void(const std::string&)> problems_;  // a stored secret that no longer opens
};

inline constexpr int kRefreshTokenPeriodMs = 1800000;
inline constexpr const char* kOperationDoneText = "操作已完成";

}  // namespace kestrin::app
