// kestrinctl auth: the open-platform authorization (the address to open in a
// browser, and exchanging the code the browser landed with).
#include <memory>
#include <string>

#include "cli/cli_context.h"
#include "cli/command_groups.h"
#include "jinbao/authorize.h"
#include "jinbao/token_exchange.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;

int Url(CliContext& context) {
    const auto settings = jinbao::OAuthSettings::From(context.Config());
    CliContext::Emit({{"url", jinbao::AuthorizePageAddress(settings.authorizeUrl, settings.clientId,
                                                           settings.redirectUri)}});
    return kExitOk;
}

// The window's exchange, on this thread: the tokens go where the window's would.
int Code(CliContext& context, const std::string& code) {
    const auto acIni = context.DataDir() / "ac.ini";
    const auto result = context.App().Auth().ExchangeCode(code, context.StopToken());
    if (result.accessToken.empty()) {
        CliContext::Error("授权失败: " + result.outcome.Describe());
        return kExitFailed;
    }
    if (!result.saved) {
        CliContext::Error(result.outcome.Describe());
        return kExitFailed;
    }
    // The tokens themselves stay in ac.ini, sealed; they are not printed.
    CliContext::Emit({{"authorized", true}, {"acIni", acIni.string()}, {"tokenTime", result.tokenTime},
                      {"hasRefreshToken", !result.refreshToken.empty()}});
    return kExitOk;
}

}  // namespace

void AddAuthCommands(CLI::App& root, ChosenCommand& chosen) {
    CLI::App& auth = AddGroup(root, "auth", "The open-platform authorization");
    AddCommand(auth, "url", "Print the address of the authorization page to open in a browser", chosen, Url);
    auto code = std::make_shared<std::string>();
    AddPositional(AddCommand(auth, "code",
                             "Exchange the code the browser landed with; the tokens are kept in ac.ini, sealed",
                             chosen, [code](CliContext& context) { return Code(context, *code); }),
                  "CODE", *code, "The authorization code");
}

}  // namespace kestrin::cli
