#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "data/outcome.h"
#include "jinbao/router_call.h"

namespace kestrin::jinbao {

// The platform's risk-control refusals (风控). Unlike the call-rate limits
// they are not asked again after a short wait: the router answers them as
// Refused and the readers here tell them apart.
inline constexpr std::string_view kRiskControlCodes[] = {"70034", "70035"};

// What a router reply amounts to for the goods and order readers: the
// router's own outcome, with a risk-control refusal as RiskControlled. The
// platform's words stay in errorText.
Outcome OpenPlatformOutcome(const RouterReply& reply);

// The reply's object under responseKey, when the call went through; an
// answer without it (a changed or cut reply) is BadReply naming the key.
Outcome ExpectResponse(const RouterReply& reply, std::string_view responseKey);

// custom_parameters of the settings, when set: the links and lists of one
// account carry the same tag.
void AddCustomParameters(const OpenPlatformSettings& settings, std::vector<RouterParam>& params);

// The text of a JSON array of strings, each quoted as a JSON string:
// ["a","b"]. A value can never become more than one element.
std::string JsonStringArray(const std::vector<std::string>& values);

}  // namespace kestrin::jinbao
