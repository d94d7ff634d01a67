// Authorization pieces: the page address, catching the code, the exchange
// body, the date and save-time texts, and ac.ini.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "data/json_doc.h"
#include "jinbao/ac_ini.h"
#include "jinbao/authorize.h"
#include "jinbao/token_exchange.h"
#include "jinbao/unix_seconds.h"
#include "platform/secret_seal.h"
#include "support/temp_dir.h"

namespace kestrin::jinbao {
namespace {

TEST(AuthorizePageAddress, EncodesTheRedirect) {
    EXPECT_EQ(AuthorizePageAddress("https://jinbao.example:8443/open.html", "abc123",
                                   "https://redirect.example:8443"),
              "https://jinbao.example:8443/open.html?client_id=abc123"
              "&redirect_uri=https%3A%2F%2Fredirect.example%3A8443&response_type=code");
    // A redirect carrying its own query stays one parameter.
    EXPECT_EQ(AuthorizePageAddress("https://a/open.html", "c", "http://b/cb?x=1&y=2"),
              "https://a/open.html?client_id=c&redirect_uri=http%3A%2F%2Fb%2Fcb%3Fx%3D1%26y%3D2&response_type=code");
}

TEST(CatchAuthCode, OnlyTheRedirectOriginWithItsPort) {
    const std::string redirect = "https://redirect.example:8443";
    struct Case {
        std::string address;
        std::optional<std::string> code;
    };
    for (const Case& c : {
             Case{"https://redirect.example:8443/?code=abc", "abc"},
             Case{"https://redirect.example:8443/?code=abc&state=1", "abc&state=1"},
             Case{"https://REDIRECT.example:8443/?code=abc", "abc"},
             Case{"https://redirect.example:8443/?code=", std::nullopt},
             Case{"https://redirect.example/?code=abc", std::nullopt},
             Case{"https://redirect.example:84430/?code=abc", std::nullopt},
             Case{"https://evil.example/redirect.example:8443/?code=abc", std::nullopt},
             Case{"https://redirect.example:8443.evil.example/?code=abc", std::nullopt},
             Case{"https://jinbao.example/open.html?code=abc", std::nullopt},
             Case{"about:blank", std::nullopt},
         }) {
        EXPECT_EQ(CatchAuthCode(c.address, redirect), c.code) << c.address;
    }
    EXPECT_EQ(CatchAuthCode("https://redirect.example/?code=z", "redirect.example"), "z");
    EXPECT_EQ(CatchAuthCode("https://redirect.example/?code=z", ""), std::nullopt);
}

TEST(TokenExchangeBody, TemplateOrderWithTheCodeEscaped) {
    OAuthSettings settings;
    settings.clientId = "cid";
    settings.clientSecret = "sec";
    settings.redirectUri = "https://pages.example/oauth/callback";
    EXPECT_EQ(TokenExchangeBody(settings, "abc&state=1"),
              R"({"client_id":"cid","client_secret":"sec","grant_type":"authorization_code","code":"abc&state=1",)"
              R"("redirect_uri":"https://pages.example/oauth/callback"})");

    const std::string hostile = "a\"b\\c\r\n\",\"grant_type\":\"refresh_token";
    JsonDoc parsed;
    ASSERT_TRUE(parsed.Parse(TokenExchangeBody(settings, hostile)));
    EXPECT_EQ(parsed.GetCount(""), 5);
    EXPECT_EQ(parsed.GetText("code"), hostile);
    EXPECT_EQ(parsed.GetText("grant_type"), "authorization_code");
    EXPECT_NE(TokenExchangeBody(settings, "").find(R"(,"code":"",)"), std::string::npos);
}

// The zone of the machine must not move a China date.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(UnixSecondsText, TypedDatesAreChinaDatesInAnyZone) {
    for (const char* zone : {"UTC", "America/New_York", "Asia/Shanghai", "Pacific/Kiritimati"}) {
        ZoneGuard guard(zone);
        EXPECT_EQ(UnixSecondsTextOfDate("2018-12-01"), "1543593600") << zone;
        EXPECT_EQ(UnixSecondsTextOfDate("2018-12-1"), "1543593600") << zone;
        EXPECT_EQ(UnixSecondsTextOfDate("2024-02-29"), "1709136000") << zone;
    }
    for (const char* bad : {"", "2018-13-01", "2019-02-29", "yesterday", "2018-12-01x"})
        EXPECT_EQ(UnixSecondsTextOfDate(bad), std::nullopt) << bad;
    EXPECT_EQ(UnixSecondsText(std::chrono::system_clock::time_point(std::chrono::milliseconds(1543640709999))),
              "1543640709");
}

TEST(AcIni, WritesSealedAndReadsBack) {
    testing::TempDir dir;
    platform::SecretSeal seal(dir / "seal.key");
    const auto acIni = dir / "ac.ini";
    ASSERT_TRUE(WriteAcIni(acIni, seal, "access-123", "refresh-456", "1765700000"));

    const std::string raw = testing::ReadFileBytes(acIni);
    EXPECT_EQ(raw.find("access-123"), std::string::npos);
    EXPECT_EQ(raw.find("refresh-456"), std::string::npos);
    const auto ac = raw.find("[ac]"), rec = raw.find("[rec]"), time = raw.find("[time]");
    EXPECT_TRUE(ac < rec && rec < time && time != std::string::npos) << raw;
    EXPECT_NE(raw.find("3=1765700000"), std::string::npos);

    const StoredTokens tokens = ReadAcIni(acIni, seal);
    EXPECT_EQ(tokens.accessToken, "access-123");
    EXPECT_EQ(tokens.refreshToken, "refresh-456");
    EXPECT_EQ(tokens.tokenTime, "1765700000");
    EXPECT_EQ(tokens.warning, "");

    // Another user's key cannot open them: empty tokens and a warning, no crash.
    platform::SecretSeal other(dir / "other.key");
    other.Seal("x");
    const StoredTokens foreign = ReadAcIni(acIni, other);
    EXPECT_EQ(foreign.accessToken, "");
    EXPECT_NE(foreign.warning, "");
}

TEST(AcIni, PlainLegacyFileReadsAndIsSealedAtTheNextSave) {
    testing::TempDir dir;
    platform::SecretSeal seal(dir / "seal.key");
    const auto acIni = dir / "ac.ini";
    testing::WriteFileBytes(acIni, testing::ReadFileBytes(testing::WindowsFixturesDir() / "ac.ini"));

    StoredTokens tokens = ReadAcIni(acIni, seal);
    EXPECT_EQ(tokens.accessToken, "plainLegacyAccessToken0123456789");
    EXPECT_EQ(tokens.refreshToken, "plainLegacyRefreshToken987654321");
    EXPECT_EQ(tokens.tokenTime, "1543640709");

    ASSERT_TRUE(WriteAcIni(acIni, seal, tokens.accessToken, tokens.refreshToken, "1765700000"));
    EXPECT_EQ(testing::ReadFileBytes(acIni).find("plainLegacy"), std::string::npos);
    EXPECT_EQ(ReadAcIni(acIni, seal).accessToken, "plainLegacyAccessToken0123456789");
    EXPECT_TRUE(ReadAcIni(dir / "missing.ini", seal).accessToken.empty());
}

}  // namespace
}  // namespace kestrin::jinbao
