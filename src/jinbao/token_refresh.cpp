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
    TokenExchangeResult result;
    if (refreshToken.empty()) {
        result.errorText = "no refresh token is stored";
        return result;
    }
    net::PageRequestOptions options;
    options.method = 1;
    options.postText = TokenRefreshBody(settings, refreshToken);
    options.extraHeaders = "Content-Type: application/json; charset=UTF-8";
    const net::PageResult page = net::PageRequest(engine, settings.tokenUrl, options, std::move(stop));

    JsonDoc reply;
    reply.Parse(page.body);
    result.accessToken = reply.GetText("access_token");
    result.refreshToken = reply.GetText("refresh_token");
    if (result.accessToken.empty()) {
        result.errorText = RouterErrorText(reply);
        if (result.errorText.empty())
            result.errorText = page.body.empty() ? "no reply: " + page.errorText : "no access_token in the reply";
        return result;
    }
    if (result.refreshToken.empty()) result.refreshToken = std::string(refreshToken);
    result.tokenTime = UnixSecondsText(clock.Now());
    result.saved = WriteAcIni(acIni, seal, result.accessToken, result.refreshToken, result.tokenTime);
    if (!result.saved) {
        result.errorText = "the tokens could not be kept in " + acIni.string();
        if (!seal.LastProblem().empty()) result.errorText += ": " + seal.LastProblem();
    }
    return result;
}

RouterSend WatchTokenExpiry(RouterSend send, std::function<void()> onExpired) {
    return [send = std::move(send), onExpired = std::move(onExpired)](const std::string& address) {
        RouterTransport sent = send(address);
        JsonDoc reply;
        reply.Parse(sent.body);
        if (RouterErrorCode(reply) == kTokenExpiredCode && onExpired) onExpired();
        return sent;
    };
}

std::optional<std::chrono::system_clock::time_point> AccessTokenExpiry(std::string_view tokenTime) {
    long long seconds = 0;
    auto [end, error] = std::from_chars(tokenTime.data(), tokenTime.data() + tokenTime.size(), seconds);
    if (tokenTime.empty() || error != std::errc() || end != tokenTime.data() + tokenTime.size() || seconds <= 0)
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) + kAccessTokenLifetime;
}

}  // namespace kestrin::jinbao
