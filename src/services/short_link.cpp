#include "services/short_link.h"

#include "data/json_doc.h"
#include "data/url_codec.h"
#include "net/simple_page_request.h"
#include "platform/config.h"

namespace kestrin::services {

ShortLinkSettings ShortLinkSettings::From(const platform::Config& config) {
    return {config.Get("ShortUrlApiUrl"), config.Get("ShortUrlSourceKey")};
}

std::string ShortLinkAddress(const ShortLinkSettings& settings, const std::string& longUrl) {
    return settings.apiUrl + "?source=" + UrlEncode(settings.sourceKey) + "&url_long=" + UrlEncode(longUrl);
}

Result<std::string> ReadShortLink(const std::string& body) {
    JsonDoc doc;
    doc.Parse(body);
    std::string link = doc.GetText("urls[0].url_short");
    if (!link.empty()) return {Outcome::Success(), std::move(link)};
    // The start of what came instead tells a refusal from a broken reply.
    return {Outcome::Failure(FailureKind::BadReply, body.empty() ? "empty reply" : body.substr(0, 200)), {}};
}

Result<std::string> ShortLinkClient::Shorten(const std::string& longUrl, std::stop_token stop) const {
    const net::SimplePageResult result =
            net::SimplePageRequest(*engine_, ShortLinkAddress(settings_, longUrl), {}, std::move(stop));
    if (result.failure != net::HttpFailure::None) {
        std::string why = result.errorText.empty() ? "request failed" : result.errorText;
        return {Outcome::Failure(FailureKind::Transport, std::move(why)), {}};
    }
    return ReadShortLink(result.body);
}

}  // namespace kestrin::services
