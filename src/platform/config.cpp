#include "platform/config.h"

#include <algorithm>
#include <array>

#include "data/text.h"
#include "platform/atomic_file.h"
#include "platform/profile_file.h"
#include "platform/secret_seal.h"

namespace kestrin::platform {
namespace {

struct Setting {
    std::string_view name;
    std::string_view defaultValue;
};

// The real services; user registrations (client id and secret, redirect URIs, the
// short-link source key) and the version and notice pages are empty until set.
constexpr std::array kSettings{
    Setting{"WebWxPrimaryHost", "wx.qq.com"},
    Setting{"WebWxSecondHost", "wx2.qq.com"},
    Setting{"WebWxLoginHost", "login.wx.qq.com"},
    Setting{"WebWxQrCodeHost", "login.weixin.qq.com"},
    Setting{"WebWxPushHost", "webpush.wx.qq.com"},
    Setting{"WebWxPushHost2", "webpush.wx2.qq.com"},
    // "desktop": the desktop client's login mode, which today's service accepts; "web": the plain web page.
    Setting{"WeChatLoginMode", "desktop"},
    // "1": after the session drops, log in again (phone confirmation, then QR) and carry on.
    Setting{"WeChatRelogin", "0"},
    // Re-login stops once this many sessions in a row were ended by the server within
    // WeChatKickedWithinSeconds of their login (an account refused for bot logins); 0: never.
    Setting{"WeChatKickedLogins", "3"},
    Setting{"WeChatKickedWithinSeconds", "300"},
    // A login whose synccheck answers 1102 this many times in a row is lost (a
    // kicked login); 0: a first 1102 is never a loss, as the 2018 client had it.
    Setting{"WeChatRepeated1102Lost", "3"},
    Setting{"JinbaoWebHost", "jinbao.pinduoduo.com"},
    // openapi: goods, hot list, agents' orders and statistics through the open platform;
    // web: through the Jinbao web site, which needs its password login.
    Setting{"JinbaoSource", "openapi"},
    Setting{"OpenApiGatewayUrl", "https://gw-api.pinduoduo.com/api/router"},
    Setting{"OpenApiTokenUrl", "https://open-api.pinduoduo.com/oauth/token"},
    Setting{"OAuthAuthorizeUrl", "https://jinbao.pinduoduo.com/open.html"},
    Setting{"OAuthRedirectUri", ""},
    Setting{"InWindowRedirectUri", ""},
    Setting{"OpenApiClientId", ""},
    Setting{"OpenApiClientSecret", ""},
    // goods_sign: the platform as it is today; goods_id: links by goods id, as in 2018.
    Setting{"OpenApiGoodsIdentity", "goods_sign"},
    // The custom_parameters every link carries (and its registration is checked for); "" for none.
    Setting{"OpenApiCustomParameters", ""},
    Setting{"TuringApiUrl", "http://openapi.tuling123.com/openapi/api/v2"},
    Setting{"TuringSignupUrl", "https://www.tuling123.com"},
    // The third-party shortener of the CMS footer; "" uses the platform's own short url.
    Setting{"ShortUrlApiUrl", ""},
    Setting{"ShortUrlSourceKey", ""},
    // The Turing key the window starts with until the user saves one of their own.
    Setting{"TuringApiKey", ""},
    Setting{"GoodsPageUrl", "https://mobile.yangkeduo.com/goods.html?goods_id="},
    Setting{"CmsResultPageUrl", "https://mobile.yangkeduo.com/duo_cms_mall.html?pid="},
    Setting{"VersionCheckUrl", ""},
    Setting{"DownloadPageUrl", ""},
    Setting{"PromoPageUrl", ""},
    Setting{"NoticePageUrl", ""},
    // Kestrin's own help pages, shipped with it: empty means the copy installed with the program.
    Setting{"HelpPageUrl", ""},
    Setting{"PidHelpPageUrl", ""},
    Setting{"ExtraCaFile", ""},
    Setting{"Proxy", ""},
    // One account's sending pace: a send every two seconds on average, ten at once at most.
    Setting{"WeChatSendsPerMinute", "30"},
    Setting{"WeChatSendBurst", "10"},
    // "ilink": alerts to the owner's phone and commands from it over WeChat's bot API
    // (bound with kestrinctl owner login); "" for none.
    Setting{"OwnerChannel", ""},
    Setting{"ILinkBaseUrl", "https://ilinkai.weixin.qq.com"},
    Setting{"ILinkCdnBaseUrl", "https://novac2c.cdn.weixin.qq.com/c2c"},
};

// Profile keys match without regard to ASCII case.
bool HasKey(const std::vector<std::string>& keys, std::string_view name) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& key) { return EqualsIgnoreCase(key, name); });
}

}  // namespace

Config Config::Defaults() {
    Config config;
    for (const Setting& setting : kSettings) config.values_.emplace(setting.name, setting.defaultValue);
    return config;
}

Config Config::Load(const std::filesystem::path& file) { return LoadWith(file, nullptr); }

Config Config::Load(const std::filesystem::path& file, const SecretSeal& seal) { return LoadWith(file, &seal); }

Config Config::LoadWith(const std::filesystem::path& file, const SecretSeal* seal) {
    Config config = Defaults();
    // Kestrin's own file, so UTF-8 unless it says otherwise.
    const ProfileFile profile(file, TextEncoding::Utf8);
    std::error_code ec;
    if (std::filesystem::exists(file, ec) && !ReadWholeFile(file)) {
        config.warnings_.push_back(file.string() + " cannot be read; built-in settings are used");
        return config;
    }
    const std::vector<std::string> present = profile.KeyNames(kSection);
    for (const Setting& setting : kSettings) {
        if (!HasKey(present, setting.name)) continue;
        std::string value = profile.ReadString(kSection, setting.name);
        if (IsSecret(setting.name) && SecretSeal::IsSealed(value)) {
            if (!seal) {
                config.warnings_.push_back(std::string(setting.name) + " in " + file.string() +
                                           " is protected and no key was given to open it");
                continue;
            }
            SecretSeal::Opened opened = seal->Open(value);
            if (opened.failed) {
                config.warnings_.push_back(std::string(setting.name) + " in " + file.string() + ": " + opened.warning);
                config.values_[std::string(setting.name)] = "";
                continue;
            }
            value = std::move(opened.text);
        }
        config.values_[std::string(setting.name)] = std::move(value);
    }
    return config;
}

std::string Config::Get(std::string_view name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

void Config::Set(std::string_view name, std::string value) {
    const auto it = values_.find(name);
    if (it != values_.end()) it->second = std::move(value);
}

bool Config::Save(const std::filesystem::path& file) const { return SaveWith(file, nullptr); }

bool Config::Save(const std::filesystem::path& file, SecretSeal& seal) const { return SaveWith(file, &seal); }

bool Config::SaveWith(const std::filesystem::path& file, SecretSeal* seal) const {
    ProfileFile profile(file, TextEncoding::Utf8);
    const std::vector<std::string> present = profile.KeyNames(kSection);
    std::vector<std::pair<std::string, std::string>> values;
    for (const Setting& setting : kSettings) {
        const std::string value = Get(setting.name);
        // Defaults stay out of the file, so a later version's defaults reach the user.
        if (value == setting.defaultValue && !HasKey(present, setting.name)) continue;
        std::string stored = value;
        if (seal && IsSecret(setting.name) && !value.empty()) {
            stored = seal->Seal(value);
            if (stored.empty()) return false;
        }
        values.emplace_back(setting.name, std::move(stored));
    }
    if (values.empty()) return true;
    return profile.WriteStrings(kSection, values);
}

std::vector<std::string> Config::Names() {
    std::vector<std::string> names;
    for (const Setting& setting : kSettings) names.emplace_back(setting.name);
    return names;
}

bool Config::IsSecret(std::string_view name) { return name == "OpenApiClientSecret" || name == "TuringApiKey"; }

const std::vector<std::string>& Config::Warnings() const { return warnings_; }

std::filesystem::path ConfigFile(const std::filesystem::path& dataDir, const std::optional<std::filesystem::path>& commandLine) {
    if (commandLine && !commandLine->empty()) return *commandLine;
    return dataDir / "config.ini";
}

}  // namespace kestrin::platform
