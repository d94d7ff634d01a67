#include "net/page_request_ex.h"

#include <climits>

#include "data/encoding.h"
#include "data/text.h"
#include "net/cookie_text.h"
#include "net/header_defaults.h"

namespace kestrin::net {
namespace {

constexpr std::string_view kBadUrl = "701 解析URL地址失败!";
constexpr std::string_view kNoSession = "702 创建WinHttp会话失败!";
constexpr std::string_view kSendFailed = "711 发送请求失败!";
constexpr std::string_view kNoResponse = "712 服务器未响应!";
constexpr std::string_view kReadFailed = "713 读取数据失败!";

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t WordRun(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && (IsWordChar(text[end]) || text[end] == '-')) ++end;
    return end - from;
}

std::string_view UpToZero(std::string_view bytes) {
    const std::size_t zero = bytes.find('\0');
    return zero == std::string_view::npos ? bytes : bytes.substr(0, zero);
}

// Fills the outputs that come from the reply header block.
void TakeHeaders(const HttpReply& reply, const PageRequestExOptions& options, PageExResult& result) {
    result.returnedHeaders = NormalizeSetCookieNames(reply.rawHeaders);
    result.returnedCookies = CollectSetCookies(result.returnedHeaders);
    for (const std::string& line : SplitHeaderLines(result.returnedHeaders)) {
        if (line.size() >= 10 && EqualsIgnoreCase(std::string_view(line).substr(0, 10), "Location: ")) {
            result.redirectUrl = line.substr(10);
        }
    }
    if (options.cookies && options.autoMergeCookies) {
        std::string current = *options.cookies;
        result.returnedCookies = MergeCookies(current, result.returnedCookies);
        result.cookies = std::move(current);
    }
    result.responseBytes = reply.body;
}

}  // namespace

std::string MetaCharset(std::string_view body) {
    // <meta.+?charset=[^\w]?([-\w]+), ignoring case; "." stops at a line feed.
    const std::string_view text = UpToZero(body).substr(0, 1024);
    for (std::size_t meta = FindIgnoreCase(text, "<meta"); meta != std::string_view::npos;
         meta = FindIgnoreCase(text, "<meta", meta + 1)) {
        for (std::size_t at = meta + 6; at + 8 <= text.size(); ++at) {
            if (text[at - 1] == '\n') break;
            if (!EqualsIgnoreCase(text.substr(at, 8), "charset=")) continue;
            const std::size_t value = at + 8;
            if (value < text.size() && !IsWordChar(text[value])) {
                if (const std::size_t run = WordRun(text, value + 1)) return std::string(text.substr(value + 1, run));
            }
            if (const std::size_t run = WordRun(text, value)) return std::string(text.substr(value, run));
        }
    }
    return {};
}

std::string DecodePageText(std::string_view body) {
    const std::string charset = MetaCharset(body);
    if (!charset.empty()) {
        if (auto decoded = ConvertCharset(body, charset, "utf-8", true)) return SanitizeUtf8(UpToZero(*decoded));
    }
    return SanitizeUtf8(UpToZero(body));
}

std::string PageRequestExHeaders(std::string_view extraHeaders, std::string_view cookies) {
    std::string block(extraHeaders);
    if (!block.empty()) block += "\r\n";
    auto lacks = [&](std::string_view name) { return FindIgnoreCase(block, name) == std::string::npos; };
    if (lacks("User-Agent: ")) {
        block += "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n";
    }
    if (lacks("Accept: ")) block += "Accept: text/html, application/xhtml+xml, */*\r\n";
    if (lacks("Accept-Encoding: ")) block += "Accept-Encoding: gbk, GB2312\r\n";
    if (lacks("Accept-Language: ")) block += "Accept-Language: zh-cn\r\n";
    if (block.find("Content-Type:") == std::string::npos) {
        block += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    if (lacks("Cache-Control: ")) block += "Cache-Control: no-cache\r\n";
    if (lacks("Cookie: ") && !cookies.empty()) {
        block += "Cookie: ";
        block += cookies;
        block += "\r\n";
    }
    return block;
}

PageExResult PageRequestEx(const HttpEngine& engine, std::string_view url, const PageRequestExOptions& options,
                           std::stop_token stop) {
    PageExResult result;
    result.cookies = options.cookies;

    static constexpr const char* kVerbs[] = {"GET", "POST", "HEAD", "PUT"};
    HttpCall call;
    call.method = kVerbs[options.method >= 0 && options.method <= 3 ? options.method : 0];
    call.url = std::string(url);
    const std::string_view cookies = options.cookies ? std::string_view(*options.cookies) : std::string_view();
    call.headerLines = AddOrReplaceHeaderLines(PageRequestExHeaders(options.extraHeaders, cookies));
    if (!options.postText.empty() || call.method == "POST" || call.method == "PUT") call.body = options.postText;
    call.followRedirects = !options.noRedirect;
    call.proxy = options.proxy;
    call.proxyUser = options.proxyUser;
    call.proxyPassword = options.proxyPassword;
    call.serverUser = options.serverUser;
    call.serverPassword = options.serverPassword;
    const int seconds = options.timeoutSeconds > 0 ? std::min(options.timeoutSeconds, INT_MAX / 1000) : 30;
    call.timeouts = HttpTimeouts{seconds * 1000, seconds * 1000, seconds * 1000, 0};

    const HttpReply reply = engine.Run(call, std::move(stop));
    switch (reply.failure) {
    case HttpFailure::None: {
        TakeHeaders(reply, options, result);
        const std::string_view head = result.returnedHeaders;
        const std::string_view statusLine = head.substr(0, head.find("\r\n"));
        result.errorText = std::string(statusLine.substr(std::min<std::size_t>(9, statusLine.size())));
        result.text = DecodePageText(reply.body);
        return result;
    }
    case HttpFailure::BadUrl:
        result.errorText = kBadUrl;
        return result;
    case HttpFailure::Setup:
        result.errorText = kNoSession;
        return result;
    case HttpFailure::Send:
        result.errorText = kSendFailed;
        return result;
    case HttpFailure::NoResponse:
        result.errorText = kNoResponse;
        return result;
    case HttpFailure::Read:
    case HttpFailure::Stopped:
        break;
    }
    // A reply that broke off: what arrived is handed out, but the text stays
    // empty and the failure stays reported.
    if (!reply.rawHeaders.empty()) TakeHeaders(reply, options, result);
    result.errorText = reply.rawHeaders.empty() ? kSendFailed : kReadFailed;
    return result;
}

LinkCheckResult CheckPromotionLink(const HttpEngine& engine, std::string_view url, std::stop_token stop) {
    PageRequestExOptions options;
    options.noRedirect = true;
    const PageExResult reply = PageRequestEx(engine, url, options, std::move(stop));
    LinkCheckResult result;
    result.location = TextBetween(reply.returnedHeaders, "Location: ", "\r\n");
    result.pid = TextBetween(result.location, "pid=", "&");
    result.errorText = reply.errorText;
    return result;
}

}  // namespace kestrin::net
