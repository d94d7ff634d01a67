#pragma once
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_engine.h"

namespace kestrin::net {

struct SimplePageRequestOptions {
    std::string method;                   // "POST" in any case sends POST; else GET
    std::optional<std::string> proxy;     // host:port; not given: the engine's proxy
    std::string extraHeaders;             // lines each ending in CRLF
    std::string postText;
};

struct SimplePageResult {
    std::string body;                     // bytes; empty when the request failed
    std::string method;                   // "POST" or "GET", as sent
    std::string extraHeaders;             // the header block with its defaults
    std::string returnedHeaders;          // raw reply header block
    int status = 0;
    HttpFailure failure = HttpFailure::None;
    std::string errorText;                // for logs
};

// The short-link and fallback promotion-link request. Uses the persistent
// cookie store; 18 s to connect and without progress while sending or reading.
SimplePageResult SimplePageRequest(const HttpEngine& engine, std::string_view url,
                                   const SimplePageRequestOptions& options = {},
                                   std::stop_token stop = {});

// extraHeaders with the defaults appended (Accept, Referer, Accept-Language,
// and for a POST with a body Content-Type and Content-Length).
std::string SimplePageRequestHeaders(std::string_view url, bool post,
                                     std::string_view extraHeaders, std::string_view postText);

}  // namespace kestrin::net
