#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::jinbao {

// The authorization page for a redirect URI: authorizeUrl, "?client_id=",
// the id, "&redirect_uri=", the URI percent-encoded, "&response_type=code".
std::string AuthorizePageAddress(std::string_view authorizeUrl, std::string_view clientId,
                                 std::string_view redirectUri);

// The scheme and host of a redirect URI with its port when it has one:
// "https://redirect.example:8443/x" → "https://redirect.example:8443".
std::string RedirectOrigin(std::string_view redirectUri);

// The code of an address the authorization window reached: the address must
// be the in-window redirect's origin followed by "/?code="; the code is all
// after the last "code=" (further parameters stay part of it). std::nullopt
// for any other address or an empty code.
std::optional<std::string> CatchAuthCode(std::string_view address, std::string_view inWindowRedirectUri);

}  // namespace kestrin::jinbao
