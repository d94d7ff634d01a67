#include "jinbao/authorize.h"

#include "data/text.h"
#include "data/url_codec.h"

namespace kestrin::jinbao {

std::string AuthorizePageAddress(std::string_view authorizeUrl, std::string_view clientId,
                                 std::string_view redirectUri) {
    return std::string(authorizeUrl) + "?client_id=" + UrlEncode(clientId) + "&redirect_uri=" +
           UrlEncode(redirectUri) + "&response_type=code";
}

std::string RedirectOrigin(std::string_view redirectUri) {
    const std::size_t scheme = redirectUri.find("://");
    const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t end = redirectUri.find_first_of("/?#", hostStart);
    return std::string(redirectUri.substr(0, end));
}

std::optional<std::string> CatchAuthCode(std::string_view address, std::string_view inWindowRedirectUri) {
    // Only an address of the redirect's own host (and port) counts: a page
    // elsewhere that merely mentions that host must not hand the window a
    // code of its choosing.
    std::string origin = RedirectOrigin(inWindowRedirectUri);
    if (origin.empty() || origin.ends_with("://")) return std::nullopt;
    if (origin.find("://") == std::string::npos) {
        // A redirect written without a scheme matches under either scheme.
        const std::size_t scheme = address.find("://");
        if (scheme == std::string_view::npos) return std::nullopt;
        origin = std::string(address.substr(0, scheme + 3)) + origin;
    }
    const std::string watched = origin + "/?code=";
    if (address.size() < watched.size() ||
        !EqualsIgnoreCase(address.substr(0, watched.size()), watched))
        return std::nullopt;
    std::string code = TextAfterLast(address, "code=");
    if (code.empty()) return std::nullopt;
    return code;
}

}  // namespace kestrin::jinbao
