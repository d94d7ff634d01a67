// kestrinctl bot try: one synthetic message through the chat bot's
// dispatcher against the configured services; what it would send is printed
// as JSON lines instead of sent.
#include <memory>
#include <string>
#include <vector>

#include "bot/message_dispatcher.h"
#include "cli/bot_commands.h"
#include "jinbao/position_files.h"
#include "services/downloader.h"

namespace kestrin::cli {
namespace {

constexpr const char* kTryGroupUserName = "@@kestrin-try-group";
constexpr const char* kTryFriendUserName = "@kestrin-try-friend";
constexpr const char* kTrySender = "@kestrin-try-member";

// Prints each send; a picture is announced with the address it would be
// downloaded from, not fetched. Sends answer with an empty receipt (no
// message id): nothing reached a server.
class PrintingSender final : public wechat::MessageSender,
                             public wechat::FriendRequests,
                             public services::Downloader {
public:
    bool Printed() const { return printed_; }

    Result<std::string> Download(const std::string& url, std::stop_token) override {
        lastUrl_ = url;
        return {};
    }
    Result<wechat::SentMessage> SendImage(std::string_view toUserName, std::string_view, std::stop_token) override {
        CliContext::Emit({{"event", "picture"}, {"to", toUserName}, {"url", lastUrl_}});
        printed_ = true;
        lastUrl_.clear();
        return {};
    }
    Result<wechat::SentMessage> SendText(std::string_view text, std::string_view toUserName,
                                         std::stop_token) override {
        CliContext::Emit({{"event", "text"}, {"to", toUserName}, {"text", text}});
        printed_ = true;
        return {};
    }
    Outcome VerifyUser(std::string_view userName, std::string_view ticket, std::stop_token) override {
        CliContext::Emit({{"event", "verify"}, {"user", userName}, {"ticket", ticket}});
        printed_ = true;
        return {};
    }

private:
    std::string lastUrl_;
    bool printed_ = false;
};

// Why the dispatcher sent nothing: a friend's message while friend guidance
// is off, or a group message from a group that is no guide group.
void EmitNoReply(const std::string& fromUserName) {
    if (fromUserName.find("@@") == std::string::npos)
        CliContext::Emit({{"event", "no-reply"},
                          {"reason", "friend-guide-off"},
                          {"detail", "friendGuideCheck is off: messages from friends get no reply"}});
    else
        CliContext::Emit({{"event", "no-reply"},
                          {"reason", "not-a-guide-group"},
                          {"detail", fromUserName + " is in no row of guideGroupList"}});
}

struct BotTryArguments {
    std::vector<std::string> sets;
    std::string group, from, text;
};

int BotTry(CliContext& context, const BotTryArguments& args) {
    const std::string& group = args.group;
    const std::string& from = args.from;
    const std::string& text = args.text;

    app::App& app = context.App();
    app.Overrides() = OverridesOf(args.sets);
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
                                      app.ChatBotTryFeatures(), printer, &printer, printer);
    const std::string fromUserName = message.fromUserName;
    dispatcher.HandleIncomingMessage(std::move(message), context.StopToken());
    if (!printer.Printed() && !context.StopToken().stop_requested()) EmitNoReply(fromUserName);
    return kExitOk;
}

}  // namespace

void AddBotTryCommand(CLI::App& bot, ChosenCommand& chosen) {
    auto args = std::make_shared<BotTryArguments>();
    CLI::App& command = AddCommand(bot, "try",
                                   "Run the chat bot on one made-up message and print what it would send, "
                                   "sending nothing",
                                   chosen, [args](CliContext& context) { return BotTry(context, *args); },
                                   [](RunSetup& setup) { setup.printLog = true; });
    // The last of a repeated --group or --from counts.
    command.add_option("--group", args->group, "As from the guide group of that name, at its tg.ini position")
            ->type_name("NICKNAME")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    command.add_option("--from", args->from, "The sender's user name")
            ->type_name("USERNAME")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    AddSetOption(command, args->sets);
    AddPositional(command, "TEXT", args->text, "The message; put it after -- when it begins with '-'");
}

}  // namespace kestrin::cli
