/*
 * Applies the start-up settings that the field initializers don't give, and tells AuthWindow's
 * controls from the rest by name.
 */
#include "state/window_state.h"

#include <array>
#include <string_view>

namespace kestrin::state {

WindowState::WindowState() {
    logEdit.KeepLastLines(kLogLinesKept);
    stopPostingButton.SetVisible(false);
    noticeBrowser.SetVisible(false);
    promoBrowser.SetVisible(false);
}

bool WindowState::IsAuthWindowControl(const std::string& name) {
    // The size must match the names listed: a spare entry would be an empty view and match an
    // empty name.
    static constexpr std::array<std::string_view, 11> kNames = {
        "authBrowser",     "manualCodeLabel",   "openAuthPageLink",    "authCodeEdit",
        "authByCodeButton", "passwordLoginStatusLabel", "loginMobileEdit", "loginPasswordEdit",
        "passwordLoginButton", "pidHelpLink",   "authPollTimer"};
    for (std::string_view n : kNames)
        if (n == name) return true;
    return false;
}

}  // namespace kestrin::state
