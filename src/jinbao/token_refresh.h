#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "data/clock.h"
#include "jinbao/router_call.h"
#include "jinbao/token_exchange.h"

namespace kestrin::jinbao {

// How long the platform's tokens live from the moment they were issued, when
// the token reply did not say.
inline constexpr std::chrono::hours kAccessTokenLifetime{24};
inline constexpr std::chrono::hours kRefreshTokenLifetime{24 * 30};

// {"client_id":…,"client_secret":…,"grant_type":"refresh_token","refresh_token":…}, compact.
std::string TokenRefreshBody(const OAuthSettings& settings, std::string_view refreshToken);

// Renews both tokens with the refresh grant and, when a new access token came
// back, keeps them in acIni (sealed) with the time of saving. A reply without
// a refresh token keeps the one given. A failed refresh leaves acIni as it was.
TokenExchangeResult RefreshTokens(const net::HttpEngine& engine, const OAuthSettings& settings,
                                  std::string_view refreshToken, const std::filesystem::path& acIni,
                                  platform::SecretSeal& seal, const Clock& clock, std::stop_token stop = {});

// When an access token ends: expiresAt (Unix seconds, as the token reply
// gave it) when known, else a day after tokenTime (10-digit seconds, the
// save); std::nullopt when neither is a number.
std::optional<std::chrono::system_clock::time_point> AccessTokenExpiry(std::string_view tokenTime,
                                                                       std::string_view expiresAt = {});
// The moment of a Unix seconds text; std::nullopt when it is not a positive number.
std::optional<std::chrono::system_clock::time_point> MomentOfSeconds(std::string_view seconds);


}  // namespace kestrin::jinbao
