#include "app/token_refresher.h"

#include "jinbao/token_refresh.h"

namespace kestrin::app {

TokenRefresher::TokenRefresher(const net::HttpEngine& engine, jinbao::OAuthSettings settings,
                               std::filesystem::path acIni, platform::SecretSeal& seal, state::TokenStore& tokens,
                               const Clock& clock, std::function<void(const std::string&)> log)
    : engine_(engine),
      settings_(std::move(settings)),
      acIni_(std::move(acIni)),
      seal_(seal),
      tokens_(tokens),
      clock_(clock),
      log_(std::move(log)) {}

bool TokenRefresher::Due() const {
    state::Tokens tokens = tokens_.Get();
    if (tokens.refreshToken.empty()) return false;
    if (expiredSeen_ || tokens.accessToken.empty()) return true;
    auto expiry = jinbao::AccessTokenExpiry(tokens.tokenTime);
    // A token of unknown age is renewed rather than trusted.
    return !expiry || clock_.Now() >= *expiry - kMargin;
}

bool TokenRefresher::Tick() {
    if (!Due()) return false;
    return worker_.TryRun([this](std::stop_token stop) { Refresh(stop); });
}

bool TokenRefresher::Refresh(std::stop_token stop) {
    state::Tokens old = tokens_.Get();
    jinbao::TokenExchangeResult result =
        jinbao::RefreshTokens(engine_, settings_, old.refreshToken, acIni_, seal_, clock_, stop);
    if (stop.stop_requested()) return false;
    if (result.accessToken.empty()) {
        log_("——授权续期失败，仍用原授权：" + result.errorText);
        return false;
    }
    // New tokens are in force at the platform once issued, kept or not.
    tokens_.Set({result.accessToken, result.refreshToken, result.tokenTime});
    expiredSeen_ = false;
    if (!result.saved) {
        log_("——授权已续期，但未能保存：" + result.errorText);
        return true;
    }
    log_("——授权已自动续期");
    return true;
}

}  // namespace kestrin::app
