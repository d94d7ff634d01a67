#include "net/http_request_object.h"

#include "data/encoding.h"
#include "data/text.h"
#include "net/header_defaults.h"

namespace kestrin::net {
namespace {

std::string_view UpToZero(std::string_view bytes) {
    const std::size_t zero = bytes.find('\0');
    return zero == std::string_view::npos ? bytes : bytes.substr(0, zero);
}

}  // namespace

HttpRequestObject::HttpRequestObject(const HttpEngine& engine, std::stop_token stop)
    : session_(engine), stop_(std::move(stop)) {}

HttpRequestObject::~HttpRequestObject() = default;

std::string HttpRequestObject::GetBodyText() const {
    if (!reply_.Ok()) return {};
    return SanitizeUtf8(UpToZero(reply_.body));
}

std::string HttpRequestObject::GetResponseText() const { return GetBodyText(); }

std::string HttpRequestObject::GetBodyBytes() const { return reply_.Ok() ? reply_.body : std::string(); }

void HttpRequestObject::Open(std::string_view url) { Open("GET", url); }

void HttpRequestObject::Open(std::string_view method, std::string_view url) {
    lastUrl_ = AsciiLower(url).starts_with("http") ? std::string(url) : "http://" + std::string(url);
    method_ = method.empty() ? "GET" : std::string(method);
    headers_.clear();
    reply_ = HttpReply{};
    opened_ = true;
}

std::string HttpRequestObject::DefaultHeaderBlock(std::string_view headerBlock, std::string_view lastUrl) {
    std::string block(headerBlock);
    AppendCommonHeaderDefaults(block, lastUrl);
    if (block.find("User-Agent:") == std::string::npos) {
        block += "\r\nUser-Agent: " + std::string(kBrowserUserAgent);
    }
    if (block.find("Content-Type:") == std::string::npos) {
        block += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    return block;
}

void HttpRequestObject::SetHeaders(std::string_view headerBlock) {
    SetLines(DefaultHeaderBlock(headerBlock, lastUrl_));
}

void HttpRequestObject::SetHeadersRaw(std::string_view headerBlock) { SetLines(headerBlock); }

void HttpRequestObject::SetLines(std::string_view headerBlock) {
    const std::vector<std::string> lines = headerBlock.find("\r\n") == std::string_view::npos
                                               ? std::vector<std::string>{std::string(headerBlock)}
                                               : SplitHeaderLines(headerBlock);
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;   // no name: nothing to set
        SetHeader(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
}

void HttpRequestObject::SetHeader(std::string name, std::string value) {
    if (name.empty()) return;
    for (auto& [have, old] : headers_) {
        if (EqualsIgnoreCase(have, name)) {
            old = std::move(value);
            return;
        }
    }
    headers_.emplace_back(std::move(name), std::move(value));
}

void HttpRequestObject::SetCookie(std::string_view cookieText) { SetHeader("Cookie", std::string(cookieText)); }

void HttpRequestObject::Send(std::string_view body) {
    // Only POST and PUT state an empty body; an OPTIONS pre-request or a GET
    // goes without body and without Content-Length.
    const bool bodiless = body.empty() && method_ != "POST" && method_ != "PUT";
    Perform(bodiless ? std::nullopt : std::optional<std::string>(body));
}

void HttpRequestObject::SendBytes(std::string_view body) { Send(body); }

void HttpRequestObject::SendBytes() { Send(); }

void HttpRequestObject::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    // libcurl's connect time-out covers the name lookup as well.
    timeouts_.connectMs = connectMs > 0 && resolveMs > 0 ? connectMs + resolveMs : connectMs;
    timeouts_.sendMs = sendMs;
    timeouts_.receiveMs = receiveMs;
}

std::string HttpRequestObject::GetResponseCookies() const {
    return reply_.Ok() ? ResponseCookies(reply_.rawHeaders) : std::string();
}

std::string HttpRequestObject::ResponseCookies(std::string_view rawHeaders) {
    static constexpr std::string_view kMarker = "Set-Cookie:";
    std::string result;
    for (const std::string& line : SplitHeaderLines(rawHeaders)) {
        const std::size_t at = line.find(kMarker);
        if (at == std::string::npos) continue;
        if (line.find(';') != std::string::npos) {
            const std::size_t start = at + kMarker.size();
            const std::size_t end = line.find(';', start);
            if (end != std::string::npos) result += Trim(std::string_view(line).substr(start, end - start));
        } else {
            std::string rest = line;
            for (std::size_t pos; (pos = rest.find(kMarker)) != std::string::npos;) rest.erase(pos, kMarker.size());
            result += Trim(rest);
        }
        result += "; ";
    }
    if (result.size() >= 2) result.resize(result.size() - 2);
    return result;
}

void HttpRequestObject::Perform(std::optional<std::string> body) {
    reply_ = HttpReply{};
    if (!opened_) {
        reply_.failure = HttpFailure::Setup;
        reply_.errorText = "no request opened";
        return;
    }
    HttpCall call;
    call.method = method_;
    call.url = lastUrl_;
    for (const auto& [name, value] : headers_) call.headerLines.push_back(name + ": " + value);
    call.body = std::move(body);
    call.followRedirects = false;
    call.timeouts = timeouts_;
    reply_ = session_.Run(call, stop_);
}

}  // namespace kestrin::net
