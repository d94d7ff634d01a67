#include "app/renewing_routers.h"

#include "app/settings_files.h"
#include "jinbao/token_refresh.h"
#include "platform/config.h"
#include "state/action_table.h"
#include "state/tokens.h"

namespace kestrin::app {

RenewingRouters::RenewingRouters(Parts parts)
    : engine_(parts.engine),
      settings_(jinbao::OpenPlatformSettings::From(parts.config)),
      acIni_(parts.acIni),
      seal_(parts.seal),
      tokens_(parts.tokens),
      clock_(parts.clock),
      renewal_(parts.engine, jinbao::OAuthSettings::From(parts.config), parts.acIni, parts.seal, parts.tokens,
               parts.clock, std::move(parts.log)) {
    // Every router call that finds the token expired renews it once and asks again.
    settings_.session->SetRenewal(
            [this](const std::string& expired, std::stop_token stop) {
                return renewal_.RenewAfterExpiry(expired, std::move(stop));
            },
            [this] { return tokens_.AccessToken(); });
    SetOnRenewed({});
}

jinbao::RouterClient RenewingRouters::Router(std::stop_token stop) const {
    // A token that ended while the program was closed, or is about to, is
    // renewed before anything uses it.
    renewal_.RenewIfDue(stop);
    return jinbao::RouterClient(engine_, settings_, clock_, std::move(stop));
}

std::string RenewingRouters::AccessToken() const { return tokens_.AccessToken(); }

std::string RenewingRouters::LoadStoredTokens() {
    std::string warning;
    tokens_.Set(ReadAcIni(acIni_, seal_, &warning));
    return warning;
}

void RenewingRouters::Authorized() {
    settings_.session->ForgetRegistrations();
    renewal_.Authorized();
}

void RenewingRouters::SetOnRenewed(std::function<void()> onRenewed) {
    renewal_.SetOnRenewed([this, onRenewed = std::move(onRenewed)] {
        settings_.session->ForgetRegistrations();
        if (onRenewed) onRenewed();
    });
}

void RenewingRouters::SetUnregisteredNotice(jinbao::RouterSession::UnregisteredNotice notice) {
    settings_.session->SetUnregisteredNotice(std::move(notice));
}

void RenewingRouters::RegisterActions(state::ActionTable& actions) {
    actions.Set("refreshTokenTimer", [this] { renewal_.Tick(); });
}

}  // namespace kestrin::app
