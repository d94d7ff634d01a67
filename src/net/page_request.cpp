#include "net/page_request.h"

#include "data/text.h"
#include "net/header_defaults.h"
#include "net/cookie_text.h"
#include "net/url_parts.h"

namespace kestrin::net {
namespace {

constexpr std::string_view kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

}  // namespace

std::string PageRequestUserAgent(std::string_view extraHeaders) {
    if (FindIgnoreCase(extraHeaders, "User-Agent:") == std::string_view::npos) return std::string(kDefaultAgent);
    std::string agent;
    const std::size_t at = extraHeaders.find("User-Agent:");
    if (at != std::string_view::npos) {
        const std::size_t start = at + 11;
        const std::size_t end = extraHeaders.find("\r\n", start);
        agent = Trim(extraHeaders.substr(start, end == std::string_view::npos ? end : end - start));
    }
    if (agent.empty()) {
        const std::size_t colon = extraHeaders.find(':');
        agent = Trim(extraHeaders.substr(colon + 1));
    }
    return agent;
}

std::string PageRequestHeaders(std::string_view url, std::string_view extraHeaders, std::string_view cookies) {
    std::string block(extraHeaders);
    AppendCommonHeaderDefaults(block, url);
    if (block.find("Content-Type:") == std::string::npos) {
        block += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    if (!cookies.empty()) {
        block += cookies.find("Cookie:") == std::string_view::npos ? "\r\nCookie: " : "\r\n";
        block += cookies;
    }
    return block;
}

PageResult PageRequest(const HttpEngine& engine, std::string_view url, const PageRequestOptions& options,
                       std::stop_token stop) {
    PageResult result;
    result.cookies = options.cookies;
    const std::string_view cookies = options.cookies ? std::string_view(*options.cookies) : std::string_view();
    result.extraHeaders = PageRequestHeaders(url, options.extraHeaders, cookies);

    HttpCall call;
    call.method = options.method == 1 ? "POST" : options.method == 2 ? "HEAD" : "GET";
    call.url = PageUrlTarget(url).Url();
    call.headerLines = SplitHeaderLines(result.extraHeaders);
    if (FindIgnoreCase(result.extraHeaders, "User-Agent:") == std::string::npos) {
        call.headerLines.push_back("User-Agent: " + PageRequestUserAgent(options.extraHeaders));
    }
    if (call.method != "GET") {
        result.postBytes = options.postBytes.empty() ? options.postText : options.postBytes;
        call.body = result.postBytes;
    }
    call.followRedirects = !options.noRedirect;
    call.useCookieStore = !options.cookies.has_value();
    call.proxy = options.proxy;
    call.timeouts = HttpTimeouts{60000, 60000, 60000, 0};

    HttpReply reply = engine.Run(call, std::move(stop));
    result.status = reply.status;
    result.failure = reply.failure;
    result.errorText = std::move(reply.errorText);
    if (!reply.Ok()) return result;

    result.body = std::move(reply.body);
    result.returnedHeaders = NormalizeSetCookieNames(reply.rawHeaders);
    result.returnedCookies = CollectSetCookies(result.returnedHeaders);
    if (options.cookies && options.autoMergeCookies) {
        std::string current = *options.cookies;
        result.returnedCookies = MergeCookies(current, result.returnedCookies);
        result.cookies = std::move(current);
    }
    return result;
}

}  // namespace kestrin::net
