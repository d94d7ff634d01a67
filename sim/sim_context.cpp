#include "sim_context.h"

#include <fstream>

namespace kestrin::sim {

SimContext::SimContext(std::filesystem::path stateDir, bool chatty)
    : stateDir_(std::move(stateDir)), chatty_(chatty), random_(std::random_device{}()) {}

void SimContext::SetPorts(std::uint16_t httpsPort, std::uint16_t httpPort) {
    httpsPort_ = httpsPort;
    httpPort_ = httpPort;
}

std::string SimContext::HostWithPort(const std::string& host) const {
    return host + ":" + std::to_string(httpsPort_.load());
}

std::string SimContext::HttpsBase(const std::string& host) const { return "https://" + HostWithPort(host); }

std::string SimContext::HttpBase(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(httpPort_.load());
}

std::string SimContext::OAuthRedirectUri() const { return HttpsBase(kPagesHost) + "/oauth/callback"; }

std::string SimContext::InWindowRedirectUri() const { return HttpsBase(kRedirectHost); }

std::vector<std::string> SimContext::AllHostNames() {
    return {kPrimaryHost, kSecondHost, kLoginHost,   kQrCodeHost, kPushHost,   kPushHost2,
            kFileHost,    kFileHost2,  kJinbaoHost,  kGatewayHost, kTokenHost, kPagesHost,
            kRedirectHost, kMobileHost, kImageHost,  kTuringHost, kShortLinkHost,
            kILinkHost,   kILinkRedirectHost, kILinkCdnHost};
}

std::vector<std::pair<std::string, std::string>> SimContext::ConfigEntries() const {
    const std::string pages = HttpsBase(kPagesHost);
    return {
        {"WebWxPrimaryHost", HostWithPort(kPrimaryHost)},
        {"WebWxSecondHost", HostWithPort(kSecondHost)},
        {"WebWxLoginHost", HostWithPort(kLoginHost)},
        {"WebWxQrCodeHost", HostWithPort(kQrCodeHost)},
        {"WebWxPushHost", HostWithPort(kPushHost)},
        {"WebWxPushHost2", HostWithPort(kPushHost2)},
        {"JinbaoWebHost", HostWithPort(kJinbaoHost)},
        {"OpenApiGatewayUrl", HttpsBase(kGatewayHost) + "/api/router"},
        {"OpenApiTokenUrl", HttpsBase(kTokenHost) + "/oauth/token"},
        {"OAuthAuthorizeUrl", HttpsBase(kJinbaoHost) + "/open.html"},
        {"OAuthRedirectUri", OAuthRedirectUri()},
        {"InWindowRedirectUri", InWindowRedirectUri()},
        {"OpenApiClientId", kClientId},
        {"OpenApiClientSecret", kClientSecret},
        {"TuringApiUrl", HttpBase(kTuringHost) + "/openapi/api/v2"},
        {"ShortUrlApiUrl", HttpBase(kShortLinkHost) + "/short_url/shorten.json"},
        {"ShortUrlSourceKey", kShortUrlSourceKey},
        {"GoodsPageUrl", HttpsBase(kMobileHost) + "/goods.html?goods_id="},
        {"CmsResultPageUrl", HttpsBase(kMobileHost) + "/duo_cms_mall.html?pid="},
        {"VersionCheckUrl", pages + "/version.txt"},
        {"DownloadPageUrl", pages + "/download.html"},
        {"PromoPageUrl", pages + "/promo.html"},
        {"NoticePageUrl", pages + "/notice.html"},
        {"HelpPageUrl", pages + "/help.html"},
        {"PidHelpPageUrl", pages + "/pid-help.html"},
        {"TuringSignupUrl", pages + "/turing-signup.html"},
        {"ILinkBaseUrl", HttpsBase(kILinkHost)},
        {"ILinkCdnBaseUrl", HttpsBase(kILinkCdnHost) + "/c2c"},
        {"ExtraCaFile", CaFile().string()},
        {"SimHttpPort", std::to_string(httpPort_.load())},
    };
}

bool SimContext::WriteConfig(std::string* error) const {
    const auto path = ConfigFile();
    const auto temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "[kestrin]\n";
        for (const auto& [key, value] : ConfigEntries()) out << key << '=' << value << '\n';
        out.flush();
        if (!out) {
            if (error) *error = "cannot write " + temporary;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec && error) *error = "cannot write " + path.string() + ": " + ec.message();
    return !ec;
}

std::int64_t SimContext::NowMillis() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + clockOffsetMs_.load();
}

std::string SimContext::RandomDigits(std::size_t count) {
    std::lock_guard lock(randomMutex_);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('0' + random_() % 10);
    return text;
}

std::string SimContext::RandomHex(std::size_t count) {
    static const char kHex[] = "0123456789abcdef";
    std::lock_guard lock(randomMutex_);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += kHex[random_() % 16];
    return text;
}

std::uint64_t SimContext::RandomNumber(std::uint64_t low, std::uint64_t high) {
    std::lock_guard lock(randomMutex_);
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random_);
}

}  // namespace kestrin::sim
