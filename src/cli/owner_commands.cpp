// kestrinctl owner: bind the owner's WeChat to a bot of WeChat's bot API
// (the owner's channel) and tell whether it is bound and live.
#include <iostream>
#include <optional>
#include <string>

#include "cli/cli_context.h"
#include "cli/command_groups.h"
#include "cli/qr_terminal.h"
#include "ilink/ilink_api.h"
#include "ilink/owner_binding.h"
#include "ilink/owner_store.h"

namespace kestrin::cli {
namespace {

// The statuses as lines, the QR codes drawn, the phone's digits read from stdin.
class PrintedBinding final : public ilink::BindObserver {
public:
    void QrCode(const std::string& imageUrl, int number) override {
        if (number > 1) std::cerr << "kestrinctl: the bind code expired; here is a new one" << std::endl;
        DrawQrCode(imageUrl);
        std::cerr << "kestrinctl: scan this code with the WeChat of the owner, then confirm on the phone" << std::endl;
        CliContext::Emit({{"event", "qr"}, {"url", imageUrl}, {"number", number}});
    }
    void Status(const std::string& status) override { CliContext::Emit({{"event", "status"}, {"status", status}}); }
    std::string AskDigits(bool again) override {
        std::cerr << (again ? "kestrinctl: those digits were wrong; type the digits the phone shows: "
                            : "kestrinctl: type the digits the phone shows: ")
                  << std::flush;
        std::string digits;
        if (!std::getline(std::cin, digits)) return {};
        return digits;
    }
};

ilink::ILinkApi Api(CliContext& context) {
    return ilink::ILinkApi(context.Engine(), context.Config().Get("ILinkBaseUrl"),
                           context.Config().Get("ILinkCdnBaseUrl"));
}

int Login(CliContext& context) {
    ilink::OwnerStore& store = context.App().Owner().Store();
    const Result<ilink::OwnerCredentials> stored = store.Load();
    std::vector<std::string> localTokens;
    if (stored) localTokens.push_back(stored.value.botToken);
    ilink::ILinkApi api = Api(context);
    PrintedBinding printed;
    const ilink::BindResult result = ilink::BindOwner(api, printed, localTokens, context.StopToken());
    switch (result.end) {
    case ilink::BindEnd::Bound:
        if (!store.Save(result.credentials)) {
            CliContext::Error("kestrinctl: the owner's bot could not be saved (owner.data is sealed; is the key file writable?)");
            return kExitFailed;
        }
        CliContext::Emit({{"event", "bound"}, {"owner", result.credentials.ownerUserId},
                          {"bot", result.credentials.botId}, {"already", false}});
        if (context.Config().Get("OwnerChannel") != "ilink")
            std::cerr << "kestrinctl: set OwnerChannel=ilink in config.ini to run the channel with bot run" << std::endl;
        return kExitOk;
    case ilink::BindEnd::AlreadyBound:
        CliContext::Emit({{"event", "bound"}, {"owner", stored ? stored.value.ownerUserId : ""},
                          {"bot", stored ? stored.value.botId : ""}, {"already", true}});
        return kExitOk;
    case ilink::BindEnd::Stopped:
        return kExitFailed;
    case ilink::BindEnd::GaveUp:
    case ilink::BindEnd::Failed:
        break;
    }
    CliContext::Error("kestrinctl: the owner's bot was not bound: " + result.errorText);
    return kExitFailed;
}

// Bound: owner.data holds a bot; live: its token is accepted now (getconfig).
int Status(CliContext& context) {
    ilink::OwnerStore& store = context.App().Owner().Store();
    const Result<ilink::OwnerCredentials> stored = store.Load();
    nlohmann::ordered_json line{{"event", "owner"}, {"channel", context.Config().Get("OwnerChannel")},
                                {"bound", stored.Ok()}};
    if (!stored) {
        line["live"] = false;
        // Not bound is no error; an owner.data that cannot be read is.
        if (stored.outcome.kind != FailureKind::NotConfigured) line["error"] = stored.outcome.errorText;
        CliContext::Emit(line);
        return kExitOk;
    }
    ilink::ILinkApi api = Api(context);
    api.SetBaseUrl(stored.value.baseUrl.empty() ? api.BaseUrl() : stored.value.baseUrl);
    api.SetToken(stored.value.botToken);
    const ilink::ApiReply reply = api.GetConfig(stored.value.ownerUserId, "", context.StopToken());
    line["owner"] = stored.value.ownerUserId;
    line["bot"] = stored.value.botId;
    line["live"] = reply.outcome.Ok();
    if (!reply.outcome) line["error"] = reply.outcome.Describe();
    CliContext::Emit(line);
    return kExitOk;
}

}  // namespace

void AddOwnerCommands(CLI::App& root, ChosenCommand& chosen) {
    CLI::App& owner = AddGroup(root, "owner", "The owner's channel: alerts and commands on the owner's own WeChat");
    AddCommand(owner, "login", "Bind the owner's WeChat to a bot by QR code (drawn on stderr) and keep it sealed",
               chosen, Login);
    AddCommand(owner, "status", "Whether an owner is bound and the bot's token is accepted", chosen, Status);
}

}  // namespace kestrin::cli
