#pragma once
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_engine.h"

namespace kestrin::net {

struct PageRequestExOptions {
    int method = 0;                       // 0 GET, 1 POST, 2 HEAD, 3 PUT; others GET
    std::string postText;                 // body whatever the method
    std::optional<std::string> cookies;   // sent as Cookie; merged into PageExResult::cookies
    std::string extraHeaders;             // CRLF-separated lines
    bool noRedirect = false;
    std::string serverUser, serverPassword;
    std::string proxy;                    // host:port; empty: the engine's proxy
    std::string proxyUser, proxyPassword;
    int timeoutSeconds = 0;               // every time-out; 0 or less: 30 s
    bool autoMergeCookies = true;
};

struct PageExResult {
    std::string text;                     // UTF-8 body, decoded by its meta charset; "" on failure
    std::string responseBytes;            // raw body bytes
    std::string returnedCookies;
    std::string returnedHeaders;
    std::string redirectUrl;              // the Location header
    // A numbered failure text ("711 发送请求失败!"...) or, on success, the
    // reply status ("200 OK").
    std::string errorText;
    std::optional<std::string> cookies;   // the cookies argument after the merge
};

PageExResult PageRequestEx(const HttpEngine& engine, std::string_view url,
                           const PageRequestExOptions& options = {}, std::stop_token stop = {});

// extraHeaders with the default lines appended, as PageRequestEx sends them.
std::string PageRequestExHeaders(std::string_view extraHeaders, std::string_view cookies);

// The charset a page names in a meta tag within its first 1,024 bytes; "" if none.
std::string MetaCharset(std::string_view body);
// The body as UTF-8 text: decoded from its meta charset when it names one
// that can be decoded, else taken as UTF-8 (invalid bytes become U+FFFD).
std::string DecodePageText(std::string_view body);

// The link check: asks the link without following its redirect and reads the
// promotion position id (the "pid" query value) from where it points.
struct LinkCheckResult {
    std::string location;                 // "" when the reply named none
    std::string pid;                      // what linkCheckPidEdit shows
    std::string errorText;                // as PageExResult::errorText
};
LinkCheckResult CheckPromotionLink(const HttpEngine& engine, std::string_view url,
                                   std::stop_token stop = {});

}  // namespace kestrin::net
