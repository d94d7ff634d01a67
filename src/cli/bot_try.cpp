// kestrinctl bot try: one synthetic message through the chat bot's
// dispatcher against the configured services; what it would send is printed
// as JSON lines instead of sent.
#include <string>

#include "bot/message_dispatcher.h"
#include "cli/bot_app.h"
#include "cli/bot_commands.h"
#include "jinbao/position_files.h"

namespace kestrin::cli {
namespace {

constexpr const char* kTryGroupUserName = "@@kestrin-try-group";
constexpr const char* kTryFriendUserName = "@kestrin-try-friend";
constexpr const char* kTrySender = "@kestrin-try-member";

// Prints each send; a picture is announced with the address it would be
// downloaded from, not fetched.
class PrintingSender : public bot::ReplySender, public bot::PictureDownloader {
public:
    std::string Download(const std::string& url, std::stop_token) override {
        lastUrl_ = url;
        return {};
    }
    void SendImage(const std::string& toUserName, const std::string&, std::stop_token) override {
        CliContext::Emit({{"event", "picture"}, {"to", toUserName}, {"url", lastUrl_}});
        lastUrl_.clear();
    }
    void SendText(const std::string& text, const std::string& toUserName, std::stop_token) override {
        CliContext::Emit({{"event", "text"}, {"to", toUserName}, {"text", text}});
    }
    bool VerifyUser(const std::string& userName, const std::string& ticket, std::stop_token) override {
        CliContext::Emit({{"event", "verify"}, {"user", userName}, {"ticket", ticket}});
        return true;
    }

private:
    std::string lastUrl_;
};

}  // namespace

int BotTry(CliContext& context, const CommandArgs& args) {
    app::ControlOverrides overrides;
    std::string group, from, text;
    bool haveText = false;
    for (std::size_t i = 0; i < args.size();) {
        std::string error, value;
        if (args[i] == "--" && i + 1 < args.size() && !haveText) {
            text = args[i + 1];
            haveText = true;
            i += 2;
            continue;
        }
        if (TakeSetOption(args, &i, overrides, &error) || TakeOption(args, &i, "group", &group, &error) ||
            TakeOption(args, &i, "from", &from, &error)) {
            if (!error.empty()) return BotUsage(kBotTryUsage, error);
            continue;
        }
        if (args[i].rfind("--", 0) == 0 || haveText) return BotUsage(kBotTryUsage, "unknown argument " + args[i]);
        text = args[i++];
        haveText = true;
    }
    if (!haveText) return BotUsage(kBotTryUsage, "TEXT is missing");

    HeadlessApp headless(context, false);
    app::App& app = headless.App();
    app.Overrides() = std::move(overrides);
    if (!app.Start()) return kExitFailed;  // a newer version is published
    app.WaitForBackgroundWork();           // the start-up position refresh fills pidCombo

    wechat::WxMessage message;
    message.msgType = "1";
    message.isFromOther = 1;
    message.msgId = "1";
    if (!group.empty()) {
        message.fromUserName = from.empty() ? kTryGroupUserName : from;
        message.content = std::string(kTrySender) + ":<br/>" + text;
        app.State().guideGroupList.AddRow(
                {group, message.fromUserName, jinbao::ReadGroupPid(app.DataDir() / "tg.ini", group)});
    } else {
        message.fromUserName = from.empty() ? kTryFriendUserName : from;
        message.content = text;
    }

    PrintingSender printer;
    bot::MessageDispatcher dispatcher(app.State(), app.PurchaseWords(), app.ChatBotInputs(),
                                      app.ChatBotTryFeatures(), printer, printer);
    dispatcher.HandleIncomingMessage(std::move(message), context.StopToken());
    return kExitOk;
}

}  // namespace kestrin::cli
