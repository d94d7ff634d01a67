#include "net/url_parts.h"

#include "data/text.h"
#include "data/url_codec.h"

namespace kestrin::net {
namespace {

// The leading decimal number of a text, 0 without one; -1 when it is too big
// to be a port.
int LeadingPort(std::string_view text) {
    long value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 65535) return -1;
    }
    return static_cast<int>(value);
}

bool UsableHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Controls and blanks cannot travel in a request line; other bytes go as given.
std::string EscapePath(std::string_view path) { return PercentEncode(path, PercentSet::RequestLine); }

// The host text of the simple reading, before the port is cut off.
std::string SimpleHostText(std::string_view url) {
    std::string_view rest = url;
    if (FindIgnoreCase(url, "http://") == 0) rest = url.substr(7);
    const std::size_t slash = rest.find('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash));
}

// Where the host is looked for: after the scheme, so a host such as "h"
// is not found inside "http".
std::size_t AfterScheme(std::string_view url) {
    const std::size_t scheme = url.find("://");
    return scheme != std::string_view::npos && url.find('/') == scheme + 1 ? scheme + 3 : 0;
}

UrlTarget Finish(UrlTarget target) {
    if (!UsableHost(target.host) || target.port <= 0) {
        target.host.clear();
        target.port = 0;
    }
    target.path = EscapePath(target.path);
    return target;
}

}  // namespace

std::string UrlTarget::Url() const {
    if (host.empty() || port <= 0) return {};
    return (secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
}

std::string UrlHost(std::string_view url, bool keepPort) {
    std::string lower = AsciiLower(url);
    if (!lower.ends_with('/')) lower += '/';
    std::string_view scheme = "https://";
    if (!lower.starts_with("https://")) {
        scheme = "http://";
        if (lower.find("http://") == std::string::npos) lower.insert(0, "http://");
    }
    std::string host = TextBetween(lower, scheme, "/");
    if (!keepPort) {
        const std::size_t colon = host.find(':');
        if (colon != std::string::npos) host.resize(colon);
    }
    return host;
}

int UrlPort(std::string_view url) {
    const std::string host = UrlHost(url, true);
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        const int port = LeadingPort(std::string_view(host).substr(colon + 1));
        return port < 0 ? 0 : port;
    }
    return FindIgnoreCase(url, "https") == 0 ? 443 : 80;
}

std::string UrlPath(std::string_view url) {
    const std::size_t at = FindIgnoreCase(url, UrlHost(url), AfterScheme(url));
    if (at == std::string_view::npos) return "/";
    const std::size_t slash = url.find('/', at);
    return slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
}

std::string UrlHostSimple(std::string_view url) {
    std::string host = SimpleHostText(url);
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    return AsciiLower(host);
}

int UrlPortSimple(std::string_view url) {
    const std::string host = SimpleHostText(url);
    const std::size_t colon = host.find(':');
    if (colon == std::string::npos) return 80;
    const int port = LeadingPort(std::string_view(host).substr(colon + 1));
    return port < 0 ? 0 : port;
}

std::string UrlPathSimple(std::string_view url) {
    const std::size_t at = FindIgnoreCase(url, UrlHostSimple(url), AfterScheme(url));
    if (at == std::string_view::npos) return "/";
    const std::size_t slash = url.find('/', at);
    return slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
}

UrlTarget PageUrlTarget(std::string_view url) {
    UrlTarget target;
    target.secure = AsciiLower(url.substr(0, 8)) == "https://";
    target.host = UrlHost(url);
    target.port = UrlPort(url);
    target.path = UrlPath(url);
    return Finish(std::move(target));
}

UrlTarget SimpleUrlTarget(std::string_view url) {
    UrlTarget target;
    if (FindIgnoreCase(url, "https://") == 0) {
        // The simple reading knows only http; an https address is read the
        // same way after its scheme, on port 443 unless one is given.
        const std::string_view rest = url.substr(8);
        target.secure = true;
        target.host = UrlHostSimple(rest);
        const std::string hostText = SimpleHostText(rest);
        target.port = hostText.find(':') == std::string::npos ? 443 : UrlPortSimple(rest);
        target.path = UrlPathSimple(rest);
    } else {
        target.host = UrlHostSimple(url);
        target.port = UrlPortSimple(url);
        target.path = UrlPathSimple(url);
    }
    return Finish(std::move(target));
}

}  // namespace kestrin::net
