#pragma once
#include <string>
#include <string_view>

#include "data/outcome.h"
#include "jinbao/router_call.h"

namespace kestrin::jinbao {

// The text a caller shows when the platform refuses a position that is not registered.
inline constexpr std::string_view kNotRegisteredText = "position not registered";

// Whether a position is registered (备案) for the custom parameters its
// links carry (pdd.ddk.oauth.member.authority.query, bind 1 or 0). A
// registered position is kept in the router's session and not asked again.
Result<bool> CheckRegistration(const RouterClient& router, std::string_view accessToken,
                               const std::string& positionId);

// The registration link of a position (pdd.ddk.oauth.rp.prom.url.generate,
// channel_type 10): the address the user opens, on the phone, to register it.
// The first of mobile_short_url, short_url, mobile_url, url.
Result<std::string> RegistrationLink(const RouterClient& router, std::string_view accessToken,
                                     const std::string& positionId);

// The message shown for an unregistered position.
std::string NotRegisteredMessage(std::string_view positionId, std::string_view link);

}  // namespace kestrin::jinbao
