// The position refresh that the settings load and refreshPidsButton run,
// against the simulated open platform.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fixture.h"
#include "data/clock.h"
#include "jinbao/ac_ini.h"
#include "platform/secret_seal.h"
#include "support/recording_user_interface.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kestrin::app {
namespace {


class PositionRefreshTest : public testing::SimAppTest {
protected:
    void SetUp() override {
        SimAppTest::SetUp();
        if (HasFatalFailure()) return;
    }

    // A stored access token the simulated platform accepts, as authorization leaves it.
    void StoreToken(const std::string& token) {
        ASSERT_EQ(sim_.Control("config", {{"openPlatform", {{"accessTokens", {token}}}}}).status, 200);
        std::filesystem::create_directories(*options_.dataDir);
        platform::SecretSeal seal(*options_.keyFile);
        ASSERT_TRUE(jinbao::WriteAcIni(*options_.dataDir / "ac.ini", seal, token, "refresh", "1765700000"));
    }

    SystemClock clock_;
    kestrin::testing::RecordingUserInterface ui_;
};

TEST_F(PositionRefreshTest, StartWithStoredTokenFillsBothCombosAndPrefix) {
    ASSERT_EQ(sim_.Control("config", {{"openPlatform", {{"pidPrefix", "8526789"}, {"positionTotal", 150}}}}).status,
              200);
    StoreToken("a-stored-token");
    App app(options_, clock_, ui_);
    app.Start();
    app.WaitForBackgroundWork();

    auto items = app.State().pidCombo.Items();
    ASSERT_EQ(items.size(), 150u);
    EXPECT_EQ(app.State().groupPidCombo.Items().size(), 150u);
    EXPECT_EQ(app.State().pidCombo.Selected()->value, items.front().value);
    EXPECT_EQ(app.State().groupPidCombo.Selected()->value, items.front().value);
    EXPECT_EQ(app.ChatBotInputs().pidPrefix(), "8526789");
    EXPECT_TRUE(ui_.Messages().empty());
}

// A position the command line chose that the account does not have is said
// in the log; the first position stays selected.
TEST_F(PositionRefreshTest, AChosenPositionTheAccountLacksIsLogged) {
    StoreToken("a-stored-token");
    App app(options_, clock_, ui_);
    ASSERT_TRUE(app.Overrides().Add("pidCombo=没有这个推广位", app.State()));
    app.Start();
    app.WaitForBackgroundWork();

    ASSERT_FALSE(app.State().pidCombo.Items().empty());
    EXPECT_EQ(app.State().pidCombo.Selected()->value, app.State().pidCombo.Items().front().value);
    EXPECT_NE(app.State().logEdit.Text().find("——pidCombo: no promotion position named 没有这个推广位"),
              std::string::npos)
            << app.State().logEdit.Text();
}

TEST_F(PositionRefreshTest, WithoutTokenTheButtonEmptiesCombosAndAsksForAuthorization) {
    App app(options_, clock_, ui_);
    app.Start();
    app.State().pidCombo.SetItems({{"旧推广位", 1}});
    ASSERT_TRUE(app.Actions().Run("refreshPidsButton"));
    app.WaitForBackgroundWork();

    EXPECT_TRUE(app.State().pidCombo.Items().empty());
    EXPECT_FALSE(app.State().pidCombo.Selected().has_value());
    ASSERT_EQ(ui_.Messages().size(), 1u);
    EXPECT_EQ(ui_.Messages()[0].text, "请先获取授权");
    EXPECT_EQ(ui_.Messages()[0].caption, "信息：");
    EXPECT_EQ(app.ChatBotInputs().pidPrefix(), "");
}

}  // namespace
}  // namespace kestrin::app
