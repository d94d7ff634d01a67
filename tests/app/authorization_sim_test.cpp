// The authorization window's flows without a window: catching the code, the
// exchange on its worker, the account login, against the simulated platform.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "app_fixture.h"
#include "app/authorization.h"
#include "data/clock.h"
#include "jinbao/ac_ini.h"
#include "jinbao/jinbao_web.h"
#include "platform/atomic_file.h"
#include "platform/secret_seal.h"
#include "support/recording_user_interface.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kestrin::app {
namespace {


bool WaitFor(const std::function<bool()>& done, int tries = 1500) {
    for (int i = 0; i < tries && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class AuthorizationTest : public testing::SimAppTest {
protected:
    void SetUp() override {
        SimAppTest::SetUp();
        if (HasFatalFailure()) return;
        if (WebSource()) UseJinbaoWebSource();
        app_ = std::make_unique<App>(options_, clock_, ui_);
        app_->Start();
        app_->Auth().WindowOpened();
    }

    // The account login is the web site's: these tests have it as the source.
    virtual bool WebSource() const { return true; }

    std::string FreshCode() { return sim_.ControlJson("auth-code")["code"].get<std::string>(); }
    std::string Redirect() const { return sim_.ConfigValue("InWindowRedirectUri"); }
    std::filesystem::path AcIni() const { return *options_.dataDir / "ac.ini"; }

    // Lands the browser on an address and runs one tick.
    void TickAt(const std::string& address) {
        app_->State().authBrowser.SetCurrentUrl(address);
        ASSERT_TRUE(app_->Actions().Run("authPollTimer"));
    }

    // Runs an action until it has sent the token endpoint one more code. A
    // run while the last exchange is still finishing is skipped, as the
    // window's are; the simulator journals a request before it answers, so
    // once the code is there no further run has been made.
    void RunUntilExchanged(const char* action) {
        const std::size_t before = ExchangedCodes().size();
        for (int run = 0; run < 5; ++run) {
            ASSERT_TRUE(app_->Actions().Run(action));
            if (WaitFor([&] { return ExchangedCodes().size() > before; }, 100)) return;
        }
        FAIL() << action << " sent no code";
    }
    void TickUntilExchanged(const std::string& address) {
        app_->State().authBrowser.SetCurrentUrl(address);
        RunUntilExchanged("authPollTimer");
    }
    // The same for the account login, which always ends in a message.
    void RunUntilShown(const char* action) {
        const std::size_t before = ui_.Messages().size();
        for (int run = 0; run < 5; ++run) {
            ASSERT_TRUE(app_->Actions().Run(action));
            if (WaitFor([&] { return ui_.Messages().size() > before; }, 100)) return;
        }
        FAIL() << action << " showed nothing";
    }

    // The position lists asked for once the background runs are over (an
    // authorization lists the positions again).
    int PositionQueries() {
        app_->WaitForBackgroundWork();
        return static_cast<int>(sim_.Requests("pdd.ddk.oauth.goods.pid.query").size());
    }

    // The codes the token endpoint was sent, in order.
    std::vector<std::string> ExchangedCodes() {
        std::vector<std::string> codes;
        for (const auto& entry : sim_.Journal()) {
            if (entry.value("path", "") != "/oauth/token") continue;
            const auto body = nlohmann::json::parse(entry.value("body", ""), nullptr, false);
            if (body.is_object()) codes.push_back(body.value("code", "?"));
        }
        return codes;
    }

    SystemClock clock_;
    kestrin::testing::RecordingUserInterface ui_;
    std::unique_ptr<App> app_;
};

TEST_F(AuthorizationTest, TheRedirectWithACodeAuthorizesRefreshesAndCloses) {
    const std::string code = FreshCode();
    TickAt("https://elsewhere.kestrin.localhost/?code=" + code);   // another host: nothing sent
    TickAt(Redirect() + "/?code=");                                // nothing after code=: nothing sent
    EXPECT_TRUE(ExchangedCodes().empty());

    TickUntilExchanged(Redirect() + "/?code=" + code);
    ASSERT_TRUE(WaitFor([this] { return ui_.AuthWindowCloses() > 0; }));  // the exchange's last step
    EXPECT_EQ(ExchangedCodes(), std::vector<std::string>{code});
    const state::Tokens tokens = app_->Routers().Tokens().Get();
    EXPECT_FALSE(tokens.accessToken.empty());
    EXPECT_FALSE(tokens.refreshToken.empty());
    platform::SecretSeal seal(*options_.keyFile);
    const jinbao::StoredTokens stored = jinbao::ReadAcIni(AcIni(), seal);
    EXPECT_EQ(stored.accessToken, tokens.accessToken);
    EXPECT_EQ(stored.refreshToken, tokens.refreshToken);
    EXPECT_EQ(app_->State().authPollTimer.PeriodMs(), 0);
    EXPECT_EQ(PositionQueries(), 1);
    ASSERT_EQ(ui_.Messages().size(), 1u);
    EXPECT_EQ(ui_.Messages()[0].text, "授权成功");
    EXPECT_EQ(ui_.AuthWindowCloses(), 1);
}

TEST_F(AuthorizationTest, ARefusedCodeLeavesTokensAndAcIniAndIsTriedAgain) {
    platform::SecretSeal seal(*options_.keyFile);
    ASSERT_TRUE(jinbao::WriteAcIni(AcIni(), seal, "old-access", "old-refresh", "1765700000"));
    const std::string before = *platform::ReadWholeFile(AcIni());
    app_->Routers().Tokens().Set({"old-access", "old-refresh", "1765700000"});

    // Everything after the last "code=" is the code, further parameters too.
    const std::string address = Redirect() + "/?code=" + FreshCode() + "&state=1";
    TickUntilExchanged(address);
    TickUntilExchanged(address);
    const auto codes = ExchangedCodes();
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_TRUE(codes[0].ends_with("&state=1")) << codes[0];
    EXPECT_EQ(codes[1], codes[0]);

    EXPECT_EQ(app_->Routers().Tokens().Get().accessToken, "old-access");
    EXPECT_EQ(app_->Routers().Tokens().Get().refreshToken, "old-refresh");
    EXPECT_EQ(*platform::ReadWholeFile(AcIni()), before);
    EXPECT_EQ(app_->State().authPollTimer.PeriodMs(), 1000);
    EXPECT_TRUE(ui_.Messages().empty());
    EXPECT_EQ(PositionQueries(), 0);
    EXPECT_EQ(ui_.AuthWindowCloses(), 0);
}

TEST_F(AuthorizationTest, TicksWhileAnExchangeRunsAreSkipped) {
    ASSERT_EQ(sim_.Control("fault", {{"path", "/oauth/token"}, {"delayMs", 1500}, {"action", "pass"}}).status, 200);
    app_->State().authBrowser.SetCurrentUrl(Redirect() + "/?code=" + FreshCode());
    const auto started = std::chrono::steady_clock::now();
    app_->Actions().Run("authPollTimer");
    for (int i = 0; i < 5; ++i) app_->Actions().Run("authPollTimer");
    // The window thread came straight back while the exchange waits on the network.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    // The exchange is still waiting: nothing has come of it yet.
    EXPECT_TRUE(ui_.Messages().empty());
    EXPECT_TRUE(app_->Routers().Tokens().AccessToken().empty());
    ASSERT_TRUE(WaitFor([this] { return ui_.AuthWindowCloses() > 0; }));
    EXPECT_EQ(ExchangedCodes().size(), 1u);  // one exchange for the six ticks
    EXPECT_FALSE(app_->Routers().Tokens().AccessToken().empty());
}

TEST_F(AuthorizationTest, TypedCodeGoesAsTypedAndAnEmptyOneFailsSilently) {
    RunUntilExchanged("authByCodeButton");
    EXPECT_EQ(ExchangedCodes(), std::vector<std::string>{""});
    EXPECT_TRUE(ui_.Messages().empty());
    EXPECT_FALSE(std::filesystem::exists(AcIni()));

    const std::string code = FreshCode();
    app_->State().authCodeEdit.SetText(code);
    RunUntilExchanged("authByCodeButton");
    ASSERT_TRUE(WaitFor([this] { return ui_.AuthWindowCloses() > 0; }));
    EXPECT_EQ(ExchangedCodes().back(), code);
    EXPECT_FALSE(app_->Routers().Tokens().AccessToken().empty());
    ASSERT_EQ(ui_.Messages().size(), 1u);
    EXPECT_EQ(ui_.Messages()[0].text, "授权成功");
    EXPECT_EQ(ui_.AuthWindowCloses(), 1);
}

TEST_F(AuthorizationTest, ManualCodeExplainsThenOpensTheRegisteredRedirectsPage) {
    ASSERT_TRUE(app_->Actions().Run("manualCodeLabel"));
    ASSERT_EQ(ui_.Messages().size(), 1u);
    EXPECT_EQ(ui_.Messages()[0].text, kManualCodeText);
    ASSERT_EQ(ui_.OpenedUrls().size(), 1u);
    EXPECT_EQ(ui_.OpenedUrls()[0], app_->Auth().AuthorizePageAddress(sim_.ConfigValue("OAuthRedirectUri")));
}

TEST_F(AuthorizationTest, AccountLoginShowsTheSitesWordAndItsCookieServesLaterCalls) {
    const jinbao::JinbaoWebClient site(app_->Engine(), sim_.ConfigValue("JinbaoWebHost"));
    EXPECT_FALSE(jinbao::QueryHotList(site).outcome);

    app_->State().loginMobileEdit.SetText("13800138000");
    app_->State().loginPasswordEdit.SetText("wrong");
    RunUntilShown("passwordLoginButton");
    app_->State().loginPasswordEdit.SetText("kestrin123");
    RunUntilShown("passwordLoginButton");

    const auto messages = ui_.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_FALSE(messages[0].text.empty());
    EXPECT_NE(messages[0].text, "登陆成功");
    EXPECT_EQ(messages[1].text, "登陆成功");
    EXPECT_EQ(app_->State().passwordLoginStatusLabel.Text(), "账号密码登陆拼多多登录状态");
    EXPECT_TRUE(jinbao::QueryHotList(site).outcome) << jinbao::QueryHotList(site).outcome.Describe();
}

// With the open platform as the source (the default) nothing needs the web
// site's login: the window hides the account fields and a click sends nothing.
class OpenPlatformAuthorizationTest : public AuthorizationTest {
protected:
    bool WebSource() const override { return false; }
};

TEST_F(OpenPlatformAuthorizationTest, NoAccountLoginIsAskedForOrSent) {
    const state::WindowState& w = app_->State();
    EXPECT_FALSE(w.loginMobileEdit.Visible());
    EXPECT_FALSE(w.loginPasswordEdit.Visible());
    EXPECT_FALSE(w.passwordLoginButton.Visible());
    const std::size_t since = sim_.Journal().size();
    app_->State().loginMobileEdit.SetText("13800138000");
    app_->State().loginPasswordEdit.SetText("kestrin123");
    ASSERT_TRUE(app_->Actions().Run("passwordLoginButton"));
    app_->WaitForBackgroundWork();
    EXPECT_TRUE(sim_.Requests("/network/api/", since).empty());
    EXPECT_TRUE(ui_.Messages().empty());
}

}  // namespace
}  // namespace kestrin::app
