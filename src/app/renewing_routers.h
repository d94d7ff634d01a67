#pragma once
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "app/token_refresher.h"
#include "data/clock.h"
#include "jinbao/router_source.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::platform {
class Config;
class SecretSeal;
}  // namespace kestrin::platform
namespace kestrin::state {
class ActionTable;
class TokenStore;
}  // namespace kestrin::state

namespace kestrin::app {

// The one router source of a run, window or command line: every router call
// gets its client here, with the token of the moment. A token that is due is
// renewed before the client is handed out, and a call that finds the token
// expired renews it once (through the shared RouterSession) and asks again.
class RenewingRouters final : public jinbao::RouterSource {
public:
    struct Parts {
        const net::HttpEngine& engine;
        const platform::Config& config;
        std::filesystem::path acIni;
        platform::SecretSeal& seal;
        state::TokenStore& tokens;
        const Clock& clock;
        std::function<void(const std::string&)> log;  // what the renewal tells the user
    };
    explicit RenewingRouters(Parts parts);
    RenewingRouters(const RenewingRouters&) = delete;
    RenewingRouters& operator=(const RenewingRouters&) = delete;

    jinbao::RouterClient Router(std::stop_token stop) const override;
    std::string AccessToken() const override;

    // For a run without the window's start (kestrinctl ddk): the tokens kept
    // in ac.ini put in use. Returns why a stored token did not open ("" when all did).
    std::string LoadStoredTokens();
    // New tokens from an authorization are in use: registrations are asked
    // again and the renewal's schedule, when it runs, looks at them at once.
    void Authorized();
    // Run after each renewal, once the registrations are forgotten.
    void SetOnRenewed(std::function<void()> onRenewed);
    // Tells the user, once per position and run, that a position is not registered.
    void SetUnregisteredNotice(jinbao::RouterSession::UnregisteredNotice notice);

    // refreshTokenTimer.
    void RegisterActions(state::ActionTable& actions);

    TokenRefresher& Renewal() { return renewal_; }
    state::TokenStore& Tokens() { return tokens_; }

private:
    const net::HttpEngine& engine_;
    jinbao::OpenPlatformSettings settings_;  // one session for every call: signs, registrations, the renewal
    std::filesystem::path acIni_;
    platform::SecretSeal& seal_;
    state::TokenStore& tokens_;
    const Clock& clock_;
    // Renewing is no change of the source: it serialises its own runs.
    mutable TokenRefresher renewal_;
};

}  // namespace kestrin::app
