#pragma once

namespace kestrin::platform {
class Config;
}
namespace kestrin::state {
class ActionTable;
class UserInterface;
class WindowState;
class WordList;
}  // namespace kestrin::state

namespace kestrin::app {

// The main window's small handlers that belong to no feature of their own:
// the rebate switch, the help and sign-up links, the emoji list and the
// group list's check-all menu.
class WindowControls {
public:
    WindowControls(state::WindowState& window, state::UserInterface& ui, const platform::Config& config,
                   state::WordList& emojiWords);

    // enableRebateCheck, applyEmojiButton, helpLink, pidHelpLink,
    // turingSignupButton, checkAllMenuItem and uncheckAllMenuItem.
    void RegisterActions(state::ActionTable& actions);

    // applyEmojiButton, and the start: the words of randomEmojiEdit in effect.
    void ApplyEmoji();
    // enableRebateCheck: the ratio and the cap follow the check mark.
    void EnableRebateClicked();

private:
    void OpenConfiguredUrl(const char* name);
    // The configured address, else the page that ships with Kestrin.
    void OpenHelpPage(const char* setting, const char* shippedPage);

    state::WindowState& window_;
    state::UserInterface& ui_;
    const platform::Config& config_;
    state::WordList& emojiWords_;
};

}  // namespace kestrin::app
