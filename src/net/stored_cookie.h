#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::net {

// One cookie of the engine's store, as the Netscape cookie-file line holds it.
struct StoredCookie {
    std::string domain;              // without a leading dot
    bool includeSubdomains = false;  // a Domain cookie; false: this host only
    std::string path = "/";
    bool secure = false;
    bool httpOnly = false;
    std::int64_t expires = 0;        // Unix seconds; 0: ends with the session
    std::string name;
    std::string value;

    bool ExpiredAt(std::int64_t nowSeconds) const { return expires > 0 && expires <= nowSeconds; }
};

// "[#HttpOnly_][.]domain TAB TRUE|FALSE TAB path TAB TRUE|FALSE TAB expires TAB name TAB value".
std::string FormatCookieLine(const StoredCookie& cookie);
// nullopt for comments, blank lines and malformed lines. A TAB, CR or LF
// cannot occur in a field, so a parsed line always formats back the same.
std::optional<StoredCookie> ParseCookieLine(std::string_view line);

}  // namespace kestrin::net
