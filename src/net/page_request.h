#pragma once
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_engine.h"

namespace kestrin::net {

struct PageRequestOptions {
    int method = 0;                       // 0 GET, 1 POST, 2 HEAD; others GET
    std::string postText;                 // body when postBytes is empty
    // Given: sent as the Cookie header and the persistent store is left out;
    // the reply's cookies are then merged into PageResult::cookies.
    std::optional<std::string> cookies;
    std::string extraHeaders;             // CRLF-separated lines
    bool noRedirect = false;
    std::string postBytes;                // body bytes; filled from postText when empty
    std::string proxy;                    // host:port; empty: the engine's proxy
    bool autoMergeCookies = true;
};

struct PageResult {
    std::string body;                     // bytes; empty when the request failed
    std::string returnedCookies;          // cookies set by the reply
    std::string returnedHeaders;          // raw reply header block
    std::optional<std::string> cookies;   // the cookies argument after the merge
    std::string extraHeaders;             // the header block with its defaults
    std::string postBytes;                // the body as sent (POST and HEAD)
    int status = 0;
    HttpFailure failure = HttpFailure::None;
    std::string errorText;                // for logs
};

// The page request of the Jinbao, open-platform and Turing calls. Without a
// cookies argument it uses and updates the engine's persistent cookie store.
// Time-outs: 60 s to connect, 60 s without progress while sending or reading.
PageResult PageRequest(const HttpEngine& engine, std::string_view url,
                       const PageRequestOptions& options = {}, std::stop_token stop = {});

// The agent: from a "User-Agent:" line of extraHeaders, else the default.
std::string PageRequestUserAgent(std::string_view extraHeaders);
// extraHeaders with the default lines appended (Accept, Referer,
// Accept-Language, Content-Type, Cookie), as PageRequest sends them.
std::string PageRequestHeaders(std::string_view url, std::string_view extraHeaders,
                               std::string_view cookies);

}  // namespace kestrin::net
