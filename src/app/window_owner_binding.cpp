#include "app/window_owner_binding.h"

#include "app/owner_link.h"
#include "data/text.h"
#include "ilink/ilink_api.h"
#include "ilink/owner_binding.h"
#include "platform/config.h"
#include "poster/promotion_poster.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::app {
namespace {

constexpr const char* kCaption = "绑定主人微信";
constexpr const char* kNotOn = "主人通道：已绑定，未开启（config.ini 中设 OwnerChannel=ilink 后重新启动）";

// What the binding shows in OwnerBindWindow, and the digits asked in a box.
class WindowBindObserver final : public ilink::BindObserver {
public:
    WindowBindObserver(state::WindowState& window, state::UserInterface& ui, std::function<void(const std::string&)> log)
        : window_(window), ui_(ui), log_(std::move(log)) {}

    void QrCode(const std::string& imageUrl, int number) override {
        code_ = number;
        const Result<std::string> picture = poster::DrawQrPicture(imageUrl, WindowOwnerBinding::kQrModulePixels);
        window_.ownerBindQrPicture.SetBytes(picture ? picture.value : std::string());
        if (!picture) log_("——绑定主人微信的二维码画不出来：" + picture.outcome.errorText);
        window_.ownerBindStatusLabel.SetText(Waiting());
    }

    void Status(const std::string& status) override {
        std::string text;
        if (status == "wait") text = Waiting();
        else if (status == "scaned" || status == "scaned_but_redirect") text = "已扫码，请在手机上确认";
        else if (status == "expired") text = "二维码已过期，正在换新码";
        else if (status == "verify_code_blocked") text = "手机上的数字输错次数过多，正在换新码";
        else if (status.find("need_verifycode") != std::string::npos) text = "已扫码，请输入手机上显示的数字";
        else if (status == "confirmed") text = "已在手机上确认，正在保存";
        else if (status == "binded_redirect") text = "这个微信已绑定本机器人";
        else return;  // a poll that got no answer, or a status of no meaning to the user
        window_.ownerBindStatusLabel.SetText(text);
    }

    std::string AskDigits(bool again) override {
        const std::optional<std::string> digits =
                ui_.AskText(again ? "数字不对。请重新输入手机上显示的数字：" : "请输入手机上显示的数字：", kCaption);
        if (!digits || Trim(*digits).empty()) {
            gaveUpDigits_ = true;
            return {};
        }
        return Trim(*digits);
    }

    bool GaveUpDigits() const { return gaveUpDigits_; }

private:
    std::string Waiting() const {
        return code_ > 1 ? "二维码已过期，已换新码：等待扫码（请用主人的微信扫描）" : "等待扫码（请用主人的微信扫描）";
    }

    state::WindowState& window_;
    state::UserInterface& ui_;
    std::function<void(const std::string&)> log_;
    int code_ = 0;
    bool gaveUpDigits_ = false;
};

}  // namespace

WindowOwnerBinding::WindowOwnerBinding(Parts parts) : parts_(std::move(parts)) {}

void WindowOwnerBinding::RegisterActions(state::ActionTable& actions) {
    actions.Set("bindOwnerButton", [this] { Start(); });
}

bool WindowOwnerBinding::Start() {
    parts_.ui.OpenOwnerBindWindow();
    if (worker_.Running()) return false;
    parts_.window.ownerBindQrPicture.SetBytes({});
    parts_.window.ownerBindStatusLabel.SetText("正在取二维码…");
    return worker_.TryRun([this](std::stop_token stop) { Bind(stop); });
}

void WindowOwnerBinding::Say(const std::string& status) { parts_.window.ownerBindStatusLabel.SetText(status); }

void WindowOwnerBinding::Bind(std::stop_token stop) {
    ilink::OwnerStore& store = parts_.link.Store();
    const Result<ilink::OwnerCredentials> stored = store.Load();
    std::vector<std::string> localTokens;
    if (stored) localTokens.push_back(stored.value.botToken);
    ilink::ILinkApi api(parts_.engine, parts_.config.Get("ILinkBaseUrl"), parts_.config.Get("ILinkCdnBaseUrl"));
    WindowBindObserver observer(parts_.window, parts_.ui, parts_.log);
    const ilink::BindResult result = ilink::BindOwner(api, observer, localTokens, stop);
    // The code is used, or no longer wanted.
    parts_.window.ownerBindQrPicture.SetBytes({});
    switch (result.end) {
    case ilink::BindEnd::Bound:
        if (!store.Save(result.credentials)) {
            Say("已在手机上确认，但未能保存（owner.data 加密写入失败：密钥文件和数据目录可写吗？）");
            parts_.log("——主人微信已确认绑定，但未能保存 owner.data");
            return;
        }
        parts_.log("——主人微信已绑定");
        Bound(true);
        return;
    case ilink::BindEnd::AlreadyBound:
        parts_.log("——主人微信已绑定（原来的机器人）");
        Bound(false);
        return;
    case ilink::BindEnd::Stopped:
        Say("已取消绑定");
        return;
    case ilink::BindEnd::GaveUp:
        if (observer.GaveUpDigits())
            Say("已放弃绑定：没有输入手机上显示的数字");
        else
            Say("绑定未成功：二维码已过期 " + std::to_string(ilink::kMaxBindCodes) + " 次，请重新点“绑定主人微信”");
        break;
    case ilink::BindEnd::Failed:
        Say("绑定失败：" + result.errorText);
        break;
    }
    parts_.log("——主人微信未绑定：" + result.errorText);
}

void WindowOwnerBinding::Bound(bool fresh) {
    if (!EqualsIgnoreCase(parts_.config.Get("OwnerChannel"), "ilink")) {
        parts_.window.ownerStatusLabel.SetText(kNotOn);
        Say("已绑定。在 config.ini 中设 OwnerChannel=ilink 并重新启动后，主人通道开启");
        return;
    }
    // A channel on the bot bound before is stale now: it goes first.
    if (fresh) parts_.link.Stop();
    const Outcome started = parts_.link.Start();
    if (!started) {
        Say("已绑定，但主人通道未能开启：" + started.errorText);
        parts_.log("——主人通道未开启：" + started.errorText);
        return;
    }
    Say("已绑定，主人通道已开启：请在微信里给机器人发一条消息");
}

}  // namespace kestrin::app
