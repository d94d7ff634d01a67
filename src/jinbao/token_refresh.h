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

// How long the platform's tokens live from the moment they were issued.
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

// When an access token saved at tokenTime (10-digit seconds) expires;
// std::nullopt when the time is not a number.
std::optional<std::chrono::system_clock::time_point> AccessTokenExpiry(std::string_view tokenTime);

// The platform's error code for a call made with an expired access token.
inline constexpr std::string_view kTokenExpiredCode = "10019";

// send, telling onExpired whenever a reply says the access token has expired;
// the replies pass through unchanged.
RouterSend WatchTokenExpiry(RouterSend send, std::function<void()> onExpired);

}  // namespace kestrin::jinbao
