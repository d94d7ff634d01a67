// kestrinctl auth: the open-platform authorization (the address to open in a
// browser, and exchanging the code the browser landed with).
#include <iostream>
#include <string>

#include "cli/cli_context.h"
#include "data/clock.h"
#include "jinbao/authorize.h"
#include "jinbao/token_exchange.h"

namespace kestrin::cli {
namespace {

using nlohmann::ordered_json;

constexpr const char* kUsage = "auth url | code CODE";

int Url(CliContext& context) {
    const auto settings = jinbao::OAuthSettings::From(context.Config());
    CliContext::Emit({{"url", jinbao::AuthorizePageAddress(settings.authorizeUrl, settings.clientId,
                                                           settings.redirectUri)}});
    return kExitOk;
}

int Code(CliContext& context, const std::string& code) {
    SystemClock clock;
    const auto acIni = context.DataDir() / "ac.ini";
    const auto result = jinbao::TokenExchange(context.Engine(), jinbao::OAuthSettings::From(context.Config()), code,
                                              acIni, context.Seal(), clock, context.StopToken());
    if (result.accessToken.empty()) {
        CliContext::Error("授权失败: " + result.errorText);
        return kExitFailed;
    }
    if (!result.saved) {
        CliContext::Error(result.errorText);
        return kExitFailed;
    }
    // The tokens themselves stay in ac.ini, sealed; they are not printed.
    CliContext::Emit({{"authorized", true}, {"acIni", acIni.string()}, {"tokenTime", result.tokenTime},
                      {"hasRefreshToken", !result.refreshToken.empty()}});
    return kExitOk;
}

int RunAuth(CliContext& context, const CommandArgs& args) {
    if (args.size() == 1 && args[0] == "url") return Url(context);
    if (args.size() == 2 && args[0] == "code") return Code(context, args[1]);
    std::cerr << "usage: kestrinctl [--data-dir DIR] [--config FILE] " << kUsage << '\n';
    return kExitUsage;
}

const CommandRegistration kRegistration("auth", kUsage, RunAuth);

}  // namespace
}  // namespace kestrin::cli
