#include "app/authorization.h"

#include "jinbao/jinbao_site.h"


#include "jinbao/authorize.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/token_exchange.h"
#include "platform/config.h"
#include "state/action_table.h"
#include "state/tokens.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::app {

Authorization::Authorization(Parts parts) : parts_(std::move(parts)) {}

Authorization::~Authorization() {
    exchange_.request_stop();
    login_.request_stop();
}

void Authorization::RegisterActions(state::ActionTable& actions) {
    actions.Set("authorizeButton", [this] { parts_.ui.OpenAuthWindow(); });
    actions.Set("openAuthPageLink",
                [this] { parts_.ui.OpenUrl(AuthorizePageAddress(parts_.config.Get("InWindowRedirectUri"))); });
    actions.Set("authPollTimer", [this] { PollTick(); });
    actions.Set("authByCodeButton", [this] { ExchangeTypedCode(); });
    actions.Set("manualCodeLabel", [this] { ManualCode(); });
    actions.Set("passwordLoginButton", [this] { PasswordLogin(); });
}

std::string Authorization::AuthorizePageAddress(const std::string& redirectUri) const {
    return jinbao::AuthorizePageAddress(parts_.config.Get("OAuthAuthorizeUrl"), parts_.config.Get("OpenApiClientId"),
                                        redirectUri);
}

void Authorization::WindowOpened() {
    state::WindowState& w = parts_.window;
    for (state::TextField* field : {&w.authCodeEdit, &w.loginMobileEdit, &w.loginPasswordEdit,
                                    &w.passwordLoginStatusLabel})
        field->SetText(field->DefaultText());
    // With the open platform as the goods source nothing needs the web site's login.
    const bool siteLogin = jinbao::JinbaoSourceOf(parts_.config) == jinbao::JinbaoSource::Web;
    w.loginMobileEdit.SetVisible(siteLogin);
    w.loginPasswordEdit.SetVisible(siteLogin);
    w.passwordLoginButton.SetVisible(siteLogin);
    w.authBrowser.SetCurrentUrl({});
    w.authBrowser.Navigate(AuthorizePageAddress(parts_.config.Get("InWindowRedirectUri")));
    w.authPollTimer.SetPeriodMs(1000);
}

void Authorization::WindowClosed() { parts_.window.authPollTimer.SetPeriodMs(0); }

void Authorization::PollTick() {
    if (exchangeRunning_) return;
    const auto code = jinbao::CatchAuthCode(parts_.window.authBrowser.CurrentUrl(),
                                            parts_.config.Get("InWindowRedirectUri"));
    if (code) StartExchange(*code);
}

void Authorization::ExchangeTypedCode() {
    if (exchangeRunning_) return;
    StartExchange(parts_.window.authCodeEdit.Text());
}

void Authorization::StartExchange(std::string code) {
    if (exchangeRunning_.exchange(true)) return;
    if (exchange_.joinable()) exchange_.join();   // the last run has ended: only its thread is left
    exchange_ = std::jthread([this, code = std::move(code)](std::stop_token stop) {
        Exchange(code, stop);
        exchangeRunning_ = false;
    });
}

jinbao::TokenExchangeResult Authorization::ExchangeCode(const std::string& code, std::stop_token stop) {
    jinbao::TokenExchangeResult result = jinbao::TokenExchange(
            parts_.engine, jinbao::OAuthSettings::From(parts_.config), code, parts_.acIni, parts_.seal, parts_.clock, stop);
    // A refused code changes nothing: the tokens in use and ac.ini stay as they were.
    if (result.accessToken.empty() || stop.stop_requested()) return result;
    parts_.tokens.Set({result.accessToken, result.refreshToken, result.tokenTime, result.accessExpiresAt,
                       result.refreshExpiresAt});
    if (parts_.authorized) parts_.authorized();
    return result;
}

void Authorization::Exchange(const std::string& code, std::stop_token stop) {
    const jinbao::TokenExchangeResult result = ExchangeCode(code, stop);
    // After a refused code the window tries again on its next tick.
    if (result.accessToken.empty() || stop.stop_requested()) return;
    parts_.window.authPollTimer.SetPeriodMs(0);
    parts_.ui.ShowMessage(kAuthorizedText);
    if (!result.saved) {
        if (parts_.problem) parts_.problem(result.outcome.errorText);
        parts_.ui.ShowMessage(result.outcome.errorText);
    }
    if (parts_.refreshPositions) parts_.refreshPositions();
    parts_.ui.CloseAuthWindow();
}

void Authorization::ManualCode() {
    parts_.ui.ShowMessage(kManualCodeText);
    parts_.ui.OpenUrl(jinbao::AuthorizePageAddress(parts_.config.Get("OAuthAuthorizeUrl"),
                                                   parts_.config.Get("OpenApiClientId"),
                                                   parts_.config.Get("OAuthRedirectUri")));
}

void Authorization::PasswordLogin() {
    if (jinbao::JinbaoSourceOf(parts_.config) != jinbao::JinbaoSource::Web) return;
    if (loginRunning_.exchange(true)) return;
    if (login_.joinable()) login_.join();
    std::string mobile = parts_.window.loginMobileEdit.Text();
    std::string password = parts_.window.loginPasswordEdit.Text();
    login_ = std::jthread([this, mobile = std::move(mobile), password = std::move(password)](std::stop_token stop) {
        const jinbao::JinbaoWebClient site(parts_.engine, parts_.config.Get("JinbaoWebHost"), stop);
        const Outcome login = jinbao::PasswordLogin(site, mobile, password);
        if (!stop.stop_requested()) parts_.ui.ShowMessage(jinbao::LoginMessage(login));
        loginRunning_ = false;
    });
}

}  // namespace kestrin::app
