#include "jinbao/token_exchange.h"

#include <chrono>

#include "data/json_doc.h"
#include "data/numbers.h"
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
    // JsonQuote supplies the quotation marks around each value, which is why the literals have
    // none there.
    return "{\"client_id\":" + JsonQuote(settings.clientId) + ",\"client_secret\":" +
           JsonQuote(settings.clientSecret) + ",\"grant_type\":\"authorization_code\",\"code\":" +
           JsonQuote(authCode) + ",\"redirect_uri\":" + JsonQuote(settings.redirectUri) + "}";
}

namespace {

// The end of a token as Unix seconds: now plus the reply's lifetime in
// seconds, else its absolute end (seconds, or milliseconds when 13 digits);
// "" when the reply gives neither.
std::string ExpiryText(const JsonDoc& reply, const char* lifetimeField, const char* endField, const Clock& clock) {
    const double lifetime = LeadingNumber(reply.GetText(lifetimeField));
    // At 1700000000 a lifetime of 86400 gives "1700086400". A missing, zero or negative lifetime,
    // or one of 1e10 and above, falls through to the end field.
    if (lifetime > 0 && lifetime < 1e10) {
        const auto end = clock.Now() + std::chrono::seconds(static_cast<long long>(lifetime));
        return UnixSecondsText(end);
    }
    double end = LeadingNumber(reply.GetText(endField));
    // Values above 1e12 are taken as milliseconds: 1700000000000 becomes 1700000000. What is still
    // 1e11 or more after this is rejected as no usable time.
    if (end > 1e12) end /= 1000;
    if (end > 0 && end < 1e11) return std::to_string(static_cast<long long>(end));
    return {};
}

}  // namespace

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
        if (!RouterErrorText(reply).empty())
            result.outcome = RouterOutcome(page.body, reply);
        else if (page.body.empty())
            result.outcome = Outcome::Failure(FailureKind::Transport, "no reply: " + page.errorText);
        else
            result.outcome = Outcome::Failure(FailureKind::BadReply, "no access_token in the reply");
        return result;
    }
    if (result.refreshToken.empty()) result.refreshToken = std::string(keptRefreshToken);
    result.tokenTime = UnixSecondsText(clock.Now());
    result.accessExpiresAt = ExpiryText(reply, "expires_in", "expires_at", clock);
    result.refreshExpiresAt = ExpiryText(reply, "refresh_token_expires_in", "refresh_token_expires_at", clock);
    result.saved = WriteAcIni(acIni, seal, result.accessToken, result.refreshToken, result.tokenTime,
                              result.accessExpiresAt, result.refreshExpiresAt);
    if (!result.saved) {
        std::string why = "the tokens could not be kept in " + acIni.string();
        if (!seal.LastProblem().empty()) why += ": " + seal.LastProblem();
        result.outcome = Outcome::Failure(FailureKind::NotSaved, std::move(why));
    }
    return result;
}

TokenExchangeResult TokenExchange(const net::HttpEngine& engine, const OAuthSettings& settings,
                                  std::string_view authCode, const std::filesystem::path& acIni,
                                  platform::SecretSeal& seal, const Clock& clock, std::stop_token stop) {
    // A new authorization passes no earlier refresh token to keep, so a reply without one leaves
    // refreshToken empty.
    return PostTokenGrant(engine, settings, TokenExchangeBody(settings, authCode), {}, acIni, seal, clock,
                          std::move(stop));
}

}  // namespace kestrin::jinbao
