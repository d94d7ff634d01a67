#include "jinbao/token_refresh.h"

#include <charconv>

#include "data/json_doc.h"
#include "jinbao/ac_ini.h"
#include "jinbao/router_call.h"
#include "jinbao/unix_seconds.h"
#include "net/page_request.h"
#include "platform/secret_seal.h"

namespace kestrin::jinbao {

std::string TokenRefreshBody(const OAuthSettings& settings, std::string_view refreshToken) {
    return "{\"client_id\":" + JsonQuote(settings.clientId) + ",\"client_secret\":" +
           JsonQuote(settings.clientSecret) + ",\"grant_type\":\"refresh_token\",\"refresh_token\":" +
           JsonQuote(refreshToken) + "}";
}

TokenExchangeResult RefreshTokens(const net::HttpEngine& engine, const OAuthSettings& settings,
                                  std::string_view refreshToken, const std::filesystem::path& acIni,
                                  platform::SecretSeal& seal, const Clock& clock, std::stop_token stop) {
    if (refreshToken.empty()) {
        TokenExchangeResult result;
        result.outcome = Outcome::Failure(FailureKind::NotConfigured, "no refresh token is stored");
        return result;
    }
    return PostTokenGrant(engine, settings, TokenRefreshBody(settings, refreshToken), refreshToken, acIni, seal,
                          clock, std::move(stop));
}

std::optional<std::chrono::system_clock::time_point> MomentOfSeconds(std::string_view text) {
    long long seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be one positive integer: "1700000000" passes, while "", "0", "17x" and a
    // number too large for long long give nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds <= 0)
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::optional<std::chrono::system_clock::time_point> AccessTokenExpiry(std::string_view tokenTime,
                                                                       std::string_view expiresAt) {
    if (auto end = MomentOfSeconds(expiresAt)) return end;
    // Saved at 1700000000 with no usable expiresAt, the token ends at 1700086400.
    if (auto saved = MomentOfSeconds(tokenTime)) return *saved + kAccessTokenLifetime;
    return std::nullopt;
}

}  // namespace kestrin::jinbao
