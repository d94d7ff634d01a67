#include "app/window_controls.h"

#include "app/help_pages.h"
#include "platform/config.h"
#include "state/action_table.h"
#include "state/user_interface.h"
#include "state/window_state.h"
#include "state/word_list.h"

namespace kestrin::app {

WindowControls::WindowControls(state::WindowState& window, state::UserInterface& ui, const platform::Config& config,
                               state::WordList& emojiWords)
    : window_(window), ui_(ui), config_(config), emojiWords_(emojiWords) {}

void WindowControls::RegisterActions(state::ActionTable& actions) {
    actions.Set("applyEmojiButton", [this] { ApplyEmoji(); });
    actions.Set("enableRebateCheck", [this] { EnableRebateClicked(); });
    actions.Set("checkAllMenuItem", [this] { window_.wechatGroupList.SetAllChecked(true); });
    actions.Set("uncheckAllMenuItem", [this] { window_.wechatGroupList.SetAllChecked(false); });
    actions.Set("turingSignupButton", [this] { OpenConfiguredUrl("TuringSignupUrl"); });
    actions.Set("helpLink", [this] { OpenHelpPage("HelpPageUrl", "index.html"); });
    actions.Set("pidHelpLink", [this] { OpenHelpPage("PidHelpPageUrl", "authorization.html"); });
}

void WindowControls::ApplyEmoji() { emojiWords_.Replace(state::SplitWords(window_.randomEmojiEdit.Text())); }

void WindowControls::EnableRebateClicked() {
    const bool on = window_.enableRebateCheck.Checked();
    window_.rebateRatioEdit.SetEnabled(on);
    window_.maxRebateEdit.SetEnabled(on);
    if (!on) ui_.ShowMessage("取消后请把右边模板的红包指令删除");
}

void WindowControls::OpenConfiguredUrl(const char* name) {
    const std::string url = config_.Get(name);
    if (!url.empty()) ui_.OpenUrl(url);
}

void WindowControls::OpenHelpPage(const char* setting, const char* shippedPage) {
    std::string url = config_.Get(setting);
    if (url.empty()) url = ShippedHelpPage(shippedPage);
    if (!url.empty()) ui_.OpenUrl(url);
}

}  // namespace kestrin::app
