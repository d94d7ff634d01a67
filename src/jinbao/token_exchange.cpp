#include "jinbao/token_exchange.h"

#include "data/json_doc.h"
#include "jinbao/ac_ini.h"
#include "jinbao/router_call.h"
#include "jinbao/unix_seconds.h"
#include "net/page_request.h"
#include "platform/config.h"
#include "platform/secret_seal.h"

namespace kestrin::jinbao {

OAuthSettings OAuthSettings::From(const platform::Config& config) {
    OAuthSettings settings;
    settings.tokenUrl = config.Get("OpenApiTokenUrl");
    settings.authorizeUrl = config.Get("OAuthAuthorizeUrl");
    settings.clientId = config.Get("OpenApiClientId");
    settings.clientSecret = config.Get("OpenApiClientSecret");
    settings.redirectUri = config.Get("OAuthRedirectUri");
    settings.inWindowRedirectUri = config.Get("InWindowRedirectUri");
    return settings;
}

std::string TokenExchangeBody(const OAuthSettings& settings, std::string_view authCode) {
    return "{\"client_id\":" + JsonQuote(settings.clientId) + ",\"client_secret\":" +
           JsonQuote(settings.clientSecret) + ",\"grant_type\":\"authorization_code\",\"code\":" +
           JsonQuote(authCode) + ",\"redirect_uri\":" + JsonQuote(settings.redirectUri) + "}";
}

TokenExchangeResult PostTokenGrant(const net::HttpEngine& engine, const OAuthSettings& settings, std::string body,
                                   std::string_view keptRefreshToken, const std::filesystem::path& acIni,
                                   platform::SecretSeal& seal, const Clock& clock, std::stop_token stop) {
    net::PageRequestOptions options;
    options.method = 1;
    options.postText = std::move(body);
    options.extraHeaders = "Content-Type: application/json; charset=UTF-8";
    const net::PageResult page = net::PageRequest(engine, settings.tokenUrl, options, std::move(stop));

    JsonDoc reply;
    reply.Parse(page.body);
    TokenExchangeResult result;
    result.accessToken = reply.GetText("access_token");
    result.refreshToken = reply.GetText("refresh_token");
    if (result.accessToken.empty()) {
        result.errorText = RouterErrorText(reply);
        if (result.errorText.empty())
            result.errorText = page.body.empty() ? "no reply: " + page.errorText : "no access_token in the reply";
        return result;
    }
    if (result.refreshToken.empty()) result.refreshToken = std::string(keptRefreshToken);
    result.tokenTime = UnixSecondsText(clock.Now());
    result.saved = WriteAcIni(acIni, seal, result.accessToken, result.refreshToken, result.tokenTime);
    if (!result.saved) {
        result.errorText = "the tokens could not be kept in " + acIni.string();
        if (!seal.LastProblem().empty()) result.errorText += ": " + seal.LastProblem();
    }
    return result;
}

TokenExchangeResult TokenExchange(const net::HttpEngine& engine, const OAuthSettings& settings,
                                  std::string_view authCode, const std::filesystem::path& acIni,
                                  platform::SecretSeal& seal, const Clock& clock, std::stop_token stop) {
    return PostTokenGrant(engine, settings, TokenExchangeBody(settings, authCode), {}, acIni, seal, clock,
                          std::move(stop));
}

}  // namespace kestrin::jinbao
