// The token renewal of refreshTokenTimer against the simulated OAuth server,
// with a clock the test moves.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/authorization.h"
#include "app_fixture.h"
#include "jinbao/ac_ini.h"
#include "jinbao/positions.h"
#include "jinbao/token_exchange.h"
#include "platform/secret_seal.h"
#include "support/recording_user_interface.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kestrin::app {
namespace {

using namespace std::chrono_literals;

class TokenRefreshTest : public testing::SimAppTest {
protected:
    void SetUp() override {
        SimAppTest::SetUp();
        if (HasFatalFailure()) return;
        start_ = std::chrono::system_clock::now();
        clock_.Set(start_);
        app_ = std::make_unique<App>(options_, clock_, ui_);
        // Tokens as an authorization leaves them, issued by the simulator.
        std::string code = sim_.ControlJson("auth-code").value("code", "");
        ASSERT_FALSE(code.empty());
        const jinbao::TokenExchangeResult issued = app_->Auth().ExchangeCode(code, {});
        ASSERT_TRUE(issued.saved) << issued.outcome.Describe();
        app_->Routers().Tokens().Set({issued.accessToken, issued.refreshToken, issued.tokenTime});
        journalStart_ = sim_.Journal().size();
    }

    std::filesystem::path AcIni() const { return *options_.dataDir / "ac.ini"; }
    jinbao::StoredTokens Stored() const {
        const platform::SecretSeal seal(*options_.keyFile);
        return jinbao::ReadAcIni(AcIni(), seal);
    }
    int TokenRequests() const {
        int count = 0;
        for (const auto& entry : sim_.Journal(journalStart_))
            if (entry["path"] == "/oauth/token") ++count;
        return count;
    }
    std::string PositionQueryError(const std::string& accessToken) {
        clock_.Set(std::chrono::system_clock::now());  // the gateway checks timestamps against its own clock
        jinbao::PositionRefresh refresh = jinbao::RefreshPromotionPositions(app_->Routers().Router({}), accessToken);
        return refresh.positions.empty() ? "no positions: " + refresh.outcome.errorText : "";
    }
    // The same query straight to the platform, without the app's session
    // (which would renew, or catch up with a token renewed meanwhile).
    std::string PlatformPositionQueryError(const std::string& accessToken) {
        clock_.Set(std::chrono::system_clock::now());
        const jinbao::RouterClient bare(app_->Engine(), jinbao::OpenPlatformSettings::From(app_->Config()), clock_);
        jinbao::PositionRefresh refresh = jinbao::RefreshPromotionPositions(bare, accessToken);
        return refresh.positions.empty() ? "no positions: " + refresh.outcome.errorText : "";
    }

    ManualClock clock_;
    std::chrono::system_clock::time_point start_;
    kestrin::testing::RecordingUserInterface ui_;
    std::unique_ptr<App> app_;
    std::size_t journalStart_ = 0;
};

TEST_F(TokenRefreshTest, RenewsCloseToTheEndOfTheDayKeepsTheNewTokensSealedAndLogsOneLine) {
    const state::Tokens old = app_->Routers().Tokens().Get();
    clock_.Set(start_ + 21h);
    app_->Actions().Run("refreshTokenTimer");
    app_->WaitForBackgroundWork();
    EXPECT_EQ(TokenRequests(), 0);
    EXPECT_EQ(app_->Routers().Tokens().Get().accessToken, old.accessToken);

    clock_.Set(start_ + 22h + 1min);
    app_->Actions().Run("refreshTokenTimer");
    app_->WaitForBackgroundWork();
    EXPECT_EQ(TokenRequests(), 1);
    const state::Tokens renewed = app_->Routers().Tokens().Get();
    EXPECT_NE(renewed.accessToken, old.accessToken);
    EXPECT_NE(renewed.refreshToken, old.refreshToken);
    EXPECT_EQ(renewed.tokenTime, std::to_string(UnixSeconds(start_ + 22h + 1min)));

    jinbao::StoredTokens stored = Stored();
    EXPECT_EQ(stored.accessToken, renewed.accessToken);
    EXPECT_EQ(stored.refreshToken, renewed.refreshToken);
    EXPECT_EQ(stored.tokenTime, renewed.tokenTime);
    std::string file = kestrin::testing::ReadFileBytes(AcIni());
    EXPECT_EQ(file.find(renewed.accessToken), std::string::npos) << "stored in the clear";

    std::string log = app_->State().logEdit.Text();
    EXPECT_NE(log.find("——授权已自动续期"), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line";
    for (const auto& entry : sim_.Journal(journalStart_)) {
        if (entry["path"] == "/oauth/token") {
            EXPECT_NE(entry["body"].get<std::string>().find("\"grant_type\":\"refresh_token\""), std::string::npos);
        }
    }

    // The platform takes the new token and no longer the old one.
    EXPECT_EQ(PlatformPositionQueryError(renewed.accessToken), "");
    EXPECT_NE(PlatformPositionQueryError(old.accessToken), "");
    // The app's own calls that still carry the old token catch up with the new one.
    EXPECT_EQ(PositionQueryError(old.accessToken), "");
    EXPECT_EQ(TokenRequests(), 1);

    // Fresh again: the next tick sends nothing.
    clock_.Set(start_ + 23h);
    app_->Actions().Run("refreshTokenTimer");
    app_->WaitForBackgroundWork();
    EXPECT_EQ(TokenRequests(), 1);
}

TEST_F(TokenRefreshTest, ARefusedRenewalKeepsTheOldTokensAndTheFileAndLogsWhy) {
    app_->Routers().Tokens().Set({app_->Routers().Tokens().AccessToken(), "a-refresh-token-the-server-never-issued",
                        app_->Routers().Tokens().Get().tokenTime});
    const state::Tokens before = app_->Routers().Tokens().Get();
    const std::string fileBefore = kestrin::testing::ReadFileBytes(AcIni());
    // What the owner's channel is told (in place of the App's wiring to it).
    std::vector<std::string> troubles;
    app_->Routers().Renewal().SetOnTrouble([&](const std::string& line) { troubles.push_back(line); });
    clock_.Set(start_ + 25h);
    app_->Actions().Run("refreshTokenTimer");
    app_->WaitForBackgroundWork();

    EXPECT_EQ(troubles, std::vector<std::string>{"——授权续期失败，仍用原授权：参数错误：refresh_token无效或已过期"});
    EXPECT_EQ(TokenRequests(), 1);
    EXPECT_EQ(app_->Routers().Tokens().Get().accessToken, before.accessToken);
    EXPECT_EQ(app_->Routers().Tokens().Get().refreshToken, before.refreshToken);
    EXPECT_EQ(kestrin::testing::ReadFileBytes(AcIni()), fileBefore);
    std::string log = app_->State().logEdit.Text();
    EXPECT_NE(log.find("——授权续期失败，仍用原授权：参数错误：refresh_token无效或已过期"), std::string::npos) << log;
}

TEST_F(TokenRefreshTest, ARouterCallThatFindsTheTokenExpiredRenewsOnceAndIsMadeAgain) {
    const std::string old = app_->Routers().Tokens().AccessToken();
    ASSERT_EQ(sim_.Control("config", {{"openPlatform", {{"expiredTokens", {old}}}}}).status, 200);
    EXPECT_FALSE(app_->Routers().Renewal().Due());

    EXPECT_EQ(PositionQueryError(old), "");
    EXPECT_EQ(TokenRequests(), 1);
    EXPECT_NE(app_->Routers().Tokens().AccessToken(), old);
    EXPECT_FALSE(app_->Routers().Renewal().Due());
    // A second call that still carried the old token does not renew again.
    EXPECT_EQ(PositionQueryError(old), "");
    EXPECT_EQ(TokenRequests(), 1);
    app_->WaitForBackgroundWork();  // the position refresh that follows a renewal
}

TEST_F(TokenRefreshTest, ATokenThatEndedWhileClosedIsRenewedBeforeThePositionRefreshUsesIt) {
    const state::Tokens stored = app_->Routers().Tokens().Get();
    // Saved two days ago: long over.
    app_->Routers().Tokens().Set({stored.accessToken, stored.refreshToken, std::to_string(UnixSeconds(start_ - 48h))});
    clock_.Set(std::chrono::system_clock::now());
    ASSERT_TRUE(app_->Actions().Run("refreshPidsButton"));
    app_->WaitForBackgroundWork();
    const auto journal = sim_.Journal(journalStart_);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front()["path"], "/oauth/token");
    EXPECT_EQ(TokenRequests(), 1);
    EXPECT_FALSE(app_->State().pidCombo.Items().empty());
    EXPECT_NE(app_->Routers().Tokens().AccessToken(), stored.accessToken);
}

TEST_F(TokenRefreshTest, TheReplysOwnLifetimeDecidesAndAShortLivedTokenRenewsInTime) {
    ASSERT_EQ(sim_.Control("config", {{"openPlatform", {{"accessTokenLifetimeSeconds", 120},
                                                        {"refreshTokenLifetimeSeconds", 3 * 86400 + 600}}}})
                  .status,
              200);
    clock_.Set(std::chrono::system_clock::now());
    ASSERT_TRUE(app_->Routers().Renewal().Refresh());
    const state::Tokens tokens = app_->Routers().Tokens().Get();
    ASSERT_FALSE(tokens.accessExpiresAt.empty());
    EXPECT_EQ(std::stoll(tokens.accessExpiresAt) - std::stoll(tokens.tokenTime), 120);
    EXPECT_EQ(Stored().accessExpiresAt, tokens.accessExpiresAt);
    // Not due at 80 s; due in the last quarter of its life.
    const auto issued = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(tokens.tokenTime)));
    clock_.Set(issued + 80s);
    EXPECT_FALSE(app_->Routers().Renewal().Due());
    clock_.Set(issued + 91s);
    EXPECT_TRUE(app_->Routers().Renewal().Due());

    // The refresh token ends in 3 days: told with the renewal, then once a day.
    const std::string log = app_->State().logEdit.Text();
    EXPECT_NE(log.find("——授权将在3天后到期，到期前请重新授权"), std::string::npos) << log;
    EXPECT_FALSE(app_->Routers().Renewal().RefreshTokenNotice());
    clock_.Set(issued + 24h);
    EXPECT_EQ(app_->Routers().Renewal().RefreshTokenNotice().value_or(""), "——授权将在2天后到期，到期前请重新授权");
    EXPECT_FALSE(app_->Routers().Renewal().RefreshTokenNotice());
}

TEST_F(TokenRefreshTest, ARefusedRenewalOfAShortLivedTokenIsTriedAgainBeforeTheTokenEnds) {
    ASSERT_EQ(sim_.Control("config", {{"openPlatform", {{"accessTokenLifetimeSeconds", 120}}}}).status, 200);
    clock_.Set(std::chrono::system_clock::now());
    ASSERT_TRUE(app_->Routers().Renewal().Refresh());
    const state::Tokens tokens = app_->Routers().Tokens().Get();
    app_->Routers().Tokens().Set({tokens.accessToken, "a-refresh-token-the-server-never-issued", tokens.tokenTime,
                        tokens.accessExpiresAt, tokens.refreshExpiresAt});
    const auto issued = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(tokens.tokenTime)));
    clock_.Set(issued + 91s);
    app_->Actions().Run("refreshTokenTimer");
    app_->WaitForBackgroundWork();
    EXPECT_EQ(TokenRequests(), 2);
    // Half the 30 s margin later, still inside the token's life: asked again.
    EXPECT_FALSE(app_->Routers().Renewal().Due());
    clock_.Set(issued + 105s);
    EXPECT_FALSE(app_->Routers().Renewal().Due());
    clock_.Set(issued + 107s);
    EXPECT_TRUE(app_->Routers().Renewal().Due());
}

}  // namespace
}  // namespace kestrin::app
