#pragma once
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_engine.h"

namespace kestrin::net {

// The WeChat client's request object: one object per client operation, used
// by one thread for one to a few requests in a row. Redirects are never
// followed; the time-outs default to 30 s. A request that fails leaves an
// empty reply.
class HttpRequestObject {
public:
    explicit HttpRequestObject(const HttpEngine& engine, std::stop_token stop = {});
    ~HttpRequestObject();
    HttpRequestObject(const HttpRequestObject&) = delete;
    HttpRequestObject& operator=(const HttpRequestObject&) = delete;

    // The reply body as UTF-8 text (invalid bytes become U+FFFD).
    std::string GetBodyText() const;
    // The same reading (the login poll uses this name).
    std::string GetResponseText() const;
    std::string GetBodyBytes() const;

    // Starts a new request; "http://" is put in front of an address whose
    // lower-cased form does not begin with "http".
    void Open(std::string_view url);
    void Open(std::string_view method, std::string_view url);
    // Adds the missing defaults (Accept, Referer = the opened address,
    // Accept-Language, User-Agent, Content-Type), then sets every line.
    void SetHeaders(std::string_view headerBlock = {});
    void SetHeadersRaw(std::string_view headerBlock);
    void SetCookie(std::string_view cookieText);
    void Send(std::string_view body = {});
    void SendBytes(std::string_view body);
    void SendBytes();
    void SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
    // name=value of every "Set-Cookie:" reply line, joined by "; ".
    std::string GetResponseCookies() const;

    const std::string& LastUrl() const { return lastUrl_; }
    int Status() const { return reply_.status; }
    const HttpReply& Reply() const { return reply_; }

    // SetHeaders' block with its defaults appended.
    static std::string DefaultHeaderBlock(std::string_view headerBlock, std::string_view lastUrl);
    // The Set-Cookie lines of a reply header block, as GetResponseCookies reads them.
    static std::string ResponseCookies(std::string_view rawHeaders);

private:
    void SetLines(std::string_view headerBlock);
    void SetHeader(std::string name, std::string value);
    void Perform(std::optional<std::string> body);

    HttpEngine::Session session_;
    std::stop_token stop_;
    std::string method_ = "GET";
    std::string lastUrl_;
    bool opened_ = false;
    std::vector<std::pair<std::string, std::string>> headers_;
    HttpTimeouts timeouts_{30000, 30000, 30000, 0};
    HttpReply reply_;
};

}  // namespace kestrin::net
