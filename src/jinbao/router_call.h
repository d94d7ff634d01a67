#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/clock.h"
#include "data/json_doc.h"
#include "data/outcome.h"
#include "jinbao/router_session.h"
#include "jinbao/sign.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::platform {
class Config;
}

namespace kestrin::jinbao {

// The open-platform application the router calls are made for.
struct OpenPlatformSettings {
    std::string gatewayUrl;    // OpenApiGatewayUrl
    std::string clientId;      // OpenApiClientId
    std::string clientSecret;  // OpenApiClientSecret: enters the sign only, never an address
    GoodsIdentity goodsIdentity = GoodsIdentity::GoodsSign;  // OpenApiGoodsIdentity
    std::string customParameters;  // OpenApiCustomParameters: carried by links and the registration they need
    // Shared by every copy made from one From(): resolved signs, checked
    // positions, the token renewal. Never null after From().
    std::shared_ptr<RouterSession> session = std::make_shared<RouterSession>();

    static OpenPlatformSettings From(const platform::Config& config);
};

// The router methods in use.
inline constexpr std::string_view kPidQueryMethod = "pdd.ddk.oauth.goods.pid.query";
inline constexpr std::string_view kPromotionUrlMethod = "pdd.ddk.oauth.goods.prom.url.generate";
inline constexpr std::string_view kCmsUrlMethod = "pdd.ddk.oauth.cms.prom.url.generate";
inline constexpr std::string_view kOrderDetailMethod = "pdd.ddk.oauth.order.detail.get";
inline constexpr std::string_view kOrderListMethod = "pdd.ddk.oauth.order.list.increment.get";
inline constexpr std::string_view kGoodsSearchMethod = "pdd.ddk.oauth.goods.search";
inline constexpr std::string_view kAuthorityQueryMethod = "pdd.ddk.oauth.member.authority.query";
inline constexpr std::string_view kRegistrationUrlMethod = "pdd.ddk.oauth.rp.prom.url.generate";

// The platform's error codes that a caller reacts to.
inline constexpr std::string_view kTokenExpiredCode = "10019";
inline constexpr std::string_view kNotRegisteredCode = "60001";
// Call-rate and risk limits: wait and ask again.
inline constexpr std::string_view kRateLimitCodes[] = {"52101", "52102", "52103", "70031", "40009"};

struct RouterRequest {
    std::string method;                  // type
    std::string timestamp;               // 10 or 13 digits, as the method takes it
    std::optional<long long> page;       // paged position query only
    std::vector<RouterParam> ownParams;  // in address order
};

// The request address: gateway, "?type=", data_type, page (when paging),
// timestamp, client_id, access_token, the method's own parameters in order,
// and last the sign. Values are percent-encoded, so a value from outside
// (an order number typed in a chat) cannot add or change a parameter; the
// sign is computed over the raw values, as the gateway checks it.
std::string RouterAddress(const OpenPlatformSettings& settings, std::string_view accessToken,
                          const RouterRequest& request);

// What sending one router address gave: the reply body ("" when the request
// failed) and whether the exchange completed (Transport when it did not).
// Built from a plain body too, for senders that cannot fail.
struct RouterTransport {
    RouterTransport() = default;
    RouterTransport(std::string replyBody) : body(std::move(replyBody)) {}  // NOLINT: implicit on purpose
    std::string body;
    Outcome outcome;
};

// Sends one router address (POST, empty body).
using RouterSend = std::function<RouterTransport(const std::string& address)>;
RouterSend EngineRouterSend(const net::HttpEngine& engine, std::stop_token stop = {});

struct RouterReply {
    std::string address;      // the address last sent
    std::string body;         // the reply text as received ("" when the request failed)
    JsonDoc doc;              // the parsed reply; null when the body is not JSON
    Outcome outcome;          // the transport failure, else what the reply amounts to (RouterOutcome)
};

// How many times a rate-limited call is asked again, and the first wait
// (doubled each time).
inline constexpr int kRateLimitRetries = 3;
inline constexpr std::chrono::milliseconds kRateLimitFirstWait{2000};

// Everything a router call needs besides the token; a value, so any thread
// can make calls with its own copy.
class RouterClient {
public:
    RouterClient(RouterSend send, OpenPlatformSettings settings, const Clock& clock);
    RouterClient(const net::HttpEngine& engine, OpenPlatformSettings settings, const Clock& clock,
                 std::stop_token stop = {});

    // A fresh timestamp: 10 digits of seconds or 13 of milliseconds.
    std::string Timestamp(bool milliseconds) const;
    // One call. A rate-limited reply is asked again after a growing wait (a
    // bounded number of times); an expired token is renewed once through the
    // session and the call made again with the new token.
    RouterReply Call(std::string_view accessToken, const RouterRequest& request) const;
    const OpenPlatformSettings& Settings() const { return settings_; }
    std::stop_token Stop() const { return stop_; }

private:
    RouterReply Send(std::string_view accessToken, const RouterRequest& request) const;

    RouterSend send_;
    OpenPlatformSettings settings_;
    const Clock* clock_;
    std::stop_token stop_;
};

// The platform's error code of a reply ("" when it is not an error reply).
std::string RouterErrorCode(const JsonDoc& reply);
// What the platform said went wrong: error_msg and sub_msg; "" when nothing.
std::string RouterErrorText(const JsonDoc& reply);
// A reply that came as a result: not JSON (BadReply), token expired,
// position not registered, rate limited, any other error reply (Refused), or
// success. An error reply's error_code and message are the service's own.
Outcome RouterOutcome(const std::string& body, const JsonDoc& doc);

}  // namespace kestrin::jinbao
