#include "jinbao/router_call.h"

#include "data/url_codec.h"
#include "jinbao/reply_fields.h"
#include "net/page_request.h"
#include "platform/config.h"

namespace kestrin::jinbao {

OpenPlatformSettings OpenPlatformSettings::From(const platform::Config& config) {
    return {config.Get("OpenApiGatewayUrl"), config.Get("OpenApiClientId"), config.Get("OpenApiClientSecret")};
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
            transport.failureText = result.errorText.empty() ? "request failed" : result.errorText;
        return transport;
    };
}

RouterClient::RouterClient(RouterSend send, OpenPlatformSettings settings, const Clock& clock)
    : send_(std::move(send)), settings_(std::move(settings)), clock_(&clock) {}

RouterClient::RouterClient(const net::HttpEngine& engine, OpenPlatformSettings settings, const Clock& clock,
                           std::stop_token stop)
    : RouterClient(EngineRouterSend(engine, std::move(stop)), std::move(settings), clock) {}

std::string RouterClient::Timestamp(bool milliseconds) const { return TimestampText(*clock_, milliseconds); }

RouterReply RouterClient::Call(std::string_view accessToken, const RouterRequest& request) const {
    RouterReply reply;
    RouterTransport transport = send_(RouterAddress(settings_, accessToken, request));
    reply.body = std::move(transport.body);
    reply.failureText = std::move(transport.failureText);
    reply.doc.Parse(reply.body);
    return reply;
}

std::string RouterErrorCode(const JsonDoc& reply) { return FieldText(reply, "error_response.error_code"); }

std::string RouterErrorText(const JsonDoc& reply) {
    std::string text = reply.GetText("error_response.error_msg");
    const std::string sub = reply.GetText("error_response.sub_msg");
    if (!sub.empty() && sub != text) text += text.empty() ? sub : "：" + sub;
    return text;
}

std::string RouterProblemText(const RouterReply& reply) {
    if (!reply.failureText.empty()) return reply.failureText;
    if (reply.doc.TypeOf("") != kJsonObject) return reply.body.empty() ? "empty reply" : "reply is not JSON";
    return RouterErrorText(reply.doc);
}

}  // namespace kestrin::jinbao
