#include "jinbao/router_call.h"

#include "data/url_codec.h"
#include "jinbao/reply_fields.h"
#include "net/page_request.h"
#include "platform/config.h"

namespace kestrin::jinbao {

OpenPlatformSettings OpenPlatformSettings::From(const platform::Config& config) {
    OpenPlatformSettings settings;
    settings.gatewayUrl = config.Get("OpenApiGatewayUrl");
    settings.clientId = config.Get("OpenApiClientId");
    settings.clientSecret = config.Get("OpenApiClientSecret");
    settings.goodsIdentity = GoodsIdentityFromSetting(config.Get("OpenApiGoodsIdentity"));
    settings.customParameters = config.Get("OpenApiCustomParameters");
    return settings;
}

std::string RouterAddress(const OpenPlatformSettings& settings, std::string_view accessToken,
                          const RouterRequest& request) {
    std::vector<RouterParam> params;
    params.emplace_back("type", request.method);
    params.emplace_back("data_type", "JSON");
    if (request.page) params.emplace_back("page", std::to_string(*request.page));
    params.emplace_back("timestamp", request.timestamp);
    params.emplace_back("client_id", settings.clientId);
    params.emplace_back("access_token", std::string(accessToken));
    params.insert(params.end(), request.ownParams.begin(), request.ownParams.end());

    std::string address = settings.gatewayUrl;
    char separator = '?';
    for (const auto& [key, value] : params) {
        address += separator;
        address += key;
        address += '=';
        address += UrlEncode(value);
        separator = '&';
    }
    address += "&sign=";
    address += RouterSign(settings.clientSecret, std::move(params));
    return address;
}

RouterSend EngineRouterSend(const net::HttpEngine& engine, std::stop_token stop) {
    return [&engine, stop](const std::string& address) {
        net::PageRequestOptions options;
        options.method = 1;
        net::PageResult result = net::PageRequest(engine, address, options, stop);
        RouterTransport transport(std::move(result.body));
        if (result.failure != net::HttpFailure::None)
            transport.outcome = Outcome::Failure(FailureKind::Transport,
                                                 result.errorText.empty() ? "request failed" : result.errorText);
        return transport;
    };
}

RouterClient::RouterClient(RouterSend send, OpenPlatformSettings settings, const Clock& clock)
    : send_(std::move(send)), settings_(std::move(settings)), clock_(&clock) {}

RouterClient::RouterClient(const net::HttpEngine& engine, OpenPlatformSettings settings, const Clock& clock,
                           std::stop_token stop)
    : RouterClient(EngineRouterSend(engine, stop), std::move(settings), clock) {
    stop_ = std::move(stop);
}

std::string RouterClient::Timestamp(bool milliseconds) const { return TimestampText(*clock_, milliseconds); }

RouterReply RouterClient::Send(std::string_view accessToken, const RouterRequest& request) const {
    RouterReply reply;
    reply.address = RouterAddress(settings_, accessToken, request);
    RouterTransport transport = send_(reply.address);
    reply.body = std::move(transport.body);
    reply.doc.Parse(reply.body);
    reply.outcome = transport.outcome ? RouterOutcome(reply.body, reply.doc) : std::move(transport.outcome);
    return reply;
}

RouterReply RouterClient::Call(std::string_view accessToken, const RouterRequest& request) const {
    std::string token(accessToken);
    RouterReply reply = Send(token, request);
    bool renewed = false, caughtUp = false;
    std::chrono::milliseconds wait = kRateLimitFirstWait;
    for (int retries = 0;;) {
        const FailureKind kind = reply.outcome.kind;
        // A renewal replaces both tokens, and the platform may stop knowing
        // the old one at once (20032): a call that set out with the old token
        // while it was renewed is asked again, once, with the new one.
        const std::optional<std::string> current =
                kind == FailureKind::Refused && settings_.session ? settings_.session->CurrentToken() : std::nullopt;
        if (current && !current->empty() && *current != token && !caughtUp) {
            caughtUp = true;
            token = *current;
        } else if (kind == FailureKind::TokenExpired && !renewed && settings_.session) {
            renewed = true;
            if (!settings_.session->Renew(token, stop_)) break;
            token = settings_.session->CurrentToken().value_or(token);
        } else if (kind == FailureKind::RateLimited && retries < kRateLimitRetries && settings_.session) {
            ++retries;
            if (!settings_.session->WaitBeforeRetry(wait, stop_)) break;
            wait *= 2;
        } else {
            break;
        }
        // A fresh timestamp: the gateway refuses one that is too old.
        RouterRequest again = request;
        again.timestamp = Timestamp(request.timestamp.size() == 13);
        reply = Send(token, again);
    }
    if (reply.outcome.kind == FailureKind::RateLimited)
        reply.outcome.errorText += "（已重试" + std::to_string(kRateLimitRetries) + "次）";
    return reply;
}

std::string RouterErrorCode(const JsonDoc& reply) { return FieldText(reply, "error_response.error_code"); }

std::string RouterErrorText(const JsonDoc& reply) {
    std::string text = reply.GetText("error_response.error_msg");
    const std::string sub = reply.GetText("error_response.sub_msg");
    if (!sub.empty() && sub != text) text += text.empty() ? sub : "：" + sub;
    return text;
}

Outcome RouterOutcome(const std::string& body, const JsonDoc& doc) {
    if (doc.TypeOf("") != kJsonObject)
        return Outcome::Failure(FailureKind::BadReply, body.empty() ? "empty reply" : "reply is not JSON");
    const std::string code = RouterErrorCode(doc);
    const std::string subCode = doc.GetText("error_response.sub_code");
    if (code.empty() && doc.TypeOf("error_response") != kJsonObject) return Outcome::Success();
    const std::string message = RouterErrorText(doc);
    const std::string text = message.empty() ? "error " + code : message;
    const auto is = [&](std::string_view wanted) { return code == wanted || subCode == wanted; };
    FailureKind kind = FailureKind::Refused;
    if (is(kTokenExpiredCode)) kind = FailureKind::TokenExpired;
    else if (is(kNotRegisteredCode)) kind = FailureKind::NotRegistered;
    else
        for (std::string_view limit : kRateLimitCodes)
            if (is(limit)) kind = FailureKind::RateLimited;
    return Outcome::Answered(kind, text, code, message);
}

}  // namespace kestrin::jinbao
