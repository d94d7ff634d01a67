#pragma once
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "data/clock.h"
#include "data/outcome.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::platform {
class Config;
class SecretSeal;
}  // namespace kestrin::platform

namespace kestrin::jinbao {

// The OAuth application and where its code is exchanged.
struct OAuthSettings {
    std::string tokenUrl;           // OpenApiTokenUrl
    std::string authorizeUrl;       // OAuthAuthorizeUrl
    std::string clientId;           // OpenApiClientId
    std::string clientSecret;       // OpenApiClientSecret
    std::string redirectUri;        // OAuthRedirectUri: the external browser's, and the exchange's
    std::string inWindowRedirectUri;  // InWindowRedirectUri

    static OAuthSettings From(const platform::Config& config);
};

// {"client_id":…,"client_secret":…,"grant_type":"authorization_code","code":…,"redirect_uri":…},
// compact, every value a JSON string.
std::string TokenExchangeBody(const OAuthSettings& settings, std::string_view authCode);

struct TokenExchangeResult {
    std::string accessToken;   // "" when the exchange failed
    std::string refreshToken;
    std::string tokenTime;     // when saved: 10-digit Unix seconds
    std::string accessExpiresAt;   // Unix seconds, from the reply's expires_in (or expires_at); "" when absent
    std::string refreshExpiresAt;  // from refresh_token_expires_in (or refresh_token_expires_at)
    bool saved = false;        // ac.ini written
    // Why no token came back (Transport, BadReply, the platform's refusal),
    // or why the tokens that came were not kept (NotSaved).
    Outcome outcome;
};

// Exchanges an authorization code for tokens and, when an access token came
// back, keeps both in acIni (sealed) with the time of saving. A failed
// exchange leaves acIni as it was.
// Posts a grant body to the token address, then keeps what the reply gives
// (sealed, in ac.ini). A reply without a refresh token keeps keptRefreshToken.
TokenExchangeResult PostTokenGrant(const net::HttpEngine& engine, const OAuthSettings& settings, std::string body,
                                   std::string_view keptRefreshToken, const std::filesystem::path& acIni,
                                   platform::SecretSeal& seal, const Clock& clock, std::stop_token stop);

TokenExchangeResult TokenExchange(const net::HttpEngine& engine, const OAuthSettings& settings,
                                  std::string_view authCode, const std::filesystem::path& acIni,
                                  platform::SecretSeal& seal, const Clock& clock, std::stop_token stop = {});

}  // namespace kestrin::jinbao
