// The engine's cookie store: kept sealed on disk, and fed and read by the
// other users of the store (the embedded browser, another process).
#include <sys/stat.h>

#include "loopback_fixture.h"
#include "net/page_request.h"
#include "net/shared_cookie_store.h"
#include "net/stored_cookie.h"
#include "platform/secret_seal.h"
#include "support/temp_dir.h"

namespace kestrin::net {
namespace {

class CookieStoreTest : public LoopbackTest {
protected:
    HttpEngineOptions Sealed() {
        HttpEngineOptions options = EngineOptions();
        options.cookieSeal = &seal_;
        return options;
    }
    std::filesystem::path File() const { return dir_.Path() / "cookies.txt"; }
    std::string Whoami(const HttpEngine& engine) { return PageRequest(engine, https_ + "/whoami").body; }

    platform::SecretSeal seal_{dir_.Path() / "key" / "seal.key"};
};

TEST_F(CookieStoreTest, TheFileHoldsNoCookieInTheClearAndServesTheNextRun) {
    engine_ = std::make_unique<HttpEngine>(Sealed());
    ASSERT_EQ(PageRequest(*engine_, https_ + "/login").body, "welcome");
    const std::string stored = kestrin::testing::ReadFileBytes(File());
    EXPECT_TRUE(stored.starts_with("KSEAL1:")) << stored;
    EXPECT_EQ(stored.find("abc"), std::string::npos);
    EXPECT_EQ(stored.find("session"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    engine_.reset();
    HttpEngine next(Sealed());
    EXPECT_EQ(next.SetupError(), "");
    EXPECT_NE(Whoami(next).find("session=abc"), std::string::npos);
}

TEST_F(CookieStoreTest, APlainFileFromBeforeIsReadAndSealedAtOnce) {
    engine_.reset();
    kestrin::testing::WriteFileBytes(File(), std::string("# Netscape HTTP Cookie File\n") + kHost +
                                                     "\tFALSE\t/\tFALSE\t0\tlegacy\tv1\n");
    HttpEngine engine(Sealed());
    EXPECT_TRUE(kestrin::testing::ReadFileBytes(File()).starts_with("KSEAL1:"));
    EXPECT_EQ(Whoami(engine), "legacy=v1");
}

TEST_F(CookieStoreTest, ASealedFileWithoutItsKeyIsReportedNotRead) {
    engine_ = std::make_unique<HttpEngine>(Sealed());
    ASSERT_EQ(PageRequest(*engine_, https_ + "/login").body, "welcome");
    engine_.reset();
    platform::SecretSeal otherKey(dir_.Path() / "other" / "seal.key");
    ASSERT_FALSE(otherKey.Seal("x").empty());
    HttpEngineOptions options = EngineOptions();
    options.cookieSeal = &otherKey;
    HttpEngine engine(options);
    EXPECT_NE(engine.SetupError().find("cookie file"), std::string::npos) << engine.SetupError();
    EXPECT_EQ(Whoami(engine), "");
}

TEST_F(CookieStoreTest, OthersFeedAndReadTheStore) {
    engine_ = std::make_unique<HttpEngine>(Sealed());
    int changes = 0;
    const int handle = engine_->CookieStore().Subscribe([&changes] { ++changes; });

    StoredCookie fed;
    fed.domain = kHost;
    fed.name = "fromBrowser";
    fed.value = "b1";
    fed.httpOnly = true;
    fed.secure = true;
    ASSERT_TRUE(engine_->CookieStore().Set(fed));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Whoami(*engine_), "fromBrowser=b1");
    EXPECT_EQ(changes, 1);   // a call that set nothing is no change

    ASSERT_EQ(PageRequest(*engine_, https_ + "/login").body, "welcome");
    EXPECT_EQ(changes, 2);
    std::vector<std::string> names;
    for (const StoredCookie& cookie : engine_->CookieStore().Cookies()) {
        names.push_back(cookie.name);
        if (cookie.name == "session") {
            EXPECT_EQ(cookie.domain, kHost);
            EXPECT_FALSE(cookie.includeSubdomains);
            EXPECT_GT(cookie.expires, 0);
        }
        if (cookie.name == "fromBrowser") {
            EXPECT_TRUE(cookie.httpOnly && cookie.secure);
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fromBrowser", "session", "temp"}));

    ASSERT_TRUE(engine_->CookieStore().Remove(fed));
    EXPECT_EQ(Whoami(*engine_).find("fromBrowser"), std::string::npos);
    EXPECT_EQ(engine_->CookieStore().Cookies().size(), 2u);

    // Another process over the same file (kestrinctl) logs in elsewhere.
    {
        HttpEngine other(Sealed());
        StoredCookie elsewhere = fed;
        elsewhere.name = "otherRun";
        ASSERT_TRUE(other.CookieStore().Set(elsewhere));
    }
    EXPECT_EQ(Whoami(*engine_).find("otherRun"), std::string::npos);
    ASSERT_TRUE(engine_->CookieStore().Reload());
    EXPECT_NE(Whoami(*engine_).find("otherRun=b1"), std::string::npos);
    engine_->CookieStore().Unsubscribe(handle);
}

TEST(StoredCookieLine, ParsesWhatLibcurlWritesAndRefusesTheRest) {
    struct Case {
        const char* line;
        bool ok;
        const char* formatted;   // how it is written back
    };
    const Case cases[] = {
        {"#HttpOnly_.kestrin.localhost\tTRUE\t/\tTRUE\t1900000000\tPASS_ID\tabc", true,
         "#HttpOnly_.kestrin.localhost\tTRUE\t/\tTRUE\t1900000000\tPASS_ID\tabc"},
        {"jinbao.kestrin.localhost\tFALSE\t/x\tFALSE\t0\tempty\t", true,
         "jinbao.kestrin.localhost\tFALSE\t/x\tFALSE\t0\tempty\t"},
        {"host\tFALSE\t/\tFALSE\t0\tname\tvalue\r", true, "host\tFALSE\t/\tFALSE\t0\tname\tvalue"},
        {"# Netscape HTTP Cookie File", false, ""},
        {"", false, ""},
        {"host\tFALSE\t/\tFALSE\tsoon\tname\tvalue", false, ""},
        {"host\tFALSE\t/\tFALSE\t0\tname", false, ""},
        {"host\tFALSE\t/\tFALSE\t0\t\tvalue", false, ""},
    };
    for (const Case& c : cases) {
        const auto cookie = ParseCookieLine(c.line);
        ASSERT_EQ(cookie.has_value(), c.ok) << c.line;
        if (cookie) {
            EXPECT_EQ(FormatCookieLine(*cookie), c.formatted);
        }
    }
}

}  // namespace
}  // namespace kestrin::net
