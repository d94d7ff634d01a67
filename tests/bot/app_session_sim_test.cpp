// The App starts the session driver and lays command-line control values over
// the restored settings, against kestrin-sim.
#include <gtest/gtest.h>

#include <thread>

#include "support/wait_for.h"
#include "app/app.h"
#include "jinbao/ac_ini.h"
#include "support/recording_user_interface.h"
#include "support/sim_fixture.h"

namespace kestrin::app {
namespace {

using namespace std::chrono_literals;

using kestrin::testing::WaitFor;

class AppSession : public kestrin::testing::SimTest {
protected:
    AppSession() : SimTest({"--auto-login", "0.05", "--long-poll", "0.3"}) {}
};

TEST_F(AppSession, StartLogsInAndTheCommandLineValuesWinOverSettingsAndRefresh) {
    ASSERT_EQ(sim.Control("config", {{"openPlatform",
                                      {{"pidPrefix", "8526789"}, {"positionTotal", 3}, {"accessTokens", {"tok"}}}}})
                      .status,
              200);
    kestrin::testing::TempDir dir;
    AppOptions options;
    options.dataDir = dir.Path() / "data";
    options.configFile = sim.ConfigFile();
    options.keyFile = dir.Path() / "seal.key";
    options.sessionTiming = {50ms, 50ms, 20ms};
    std::filesystem::create_directories(*options.dataDir);
    platform::SecretSeal seal(*options.keyFile);
    ASSERT_TRUE(jinbao::WriteAcIni(*options.dataDir / "ac.ini", seal, "tok", "refresh", "1765700000"));
    SystemClock clock;
    kestrin::testing::RecordingUserInterface ui;
    {
        AppOptions saving = options;
        saving.startSession = false;
        App first(saving, clock, ui);
        first.Start();
        first.State().buyKeywordsEdit.SetText("买\r\n求");
        ASSERT_TRUE(first.Actions().Run("saveGuidePageButton"));
    }

    App app(options, clock, ui);
    for (const char* value : {"buyKeywordsEdit=要\n想要", "pidCombo=群推广位2", "friendGuideCheck=1"})
        ASSERT_TRUE(app.Overrides().Add(value, app.State())) << value;
    app.Start();
    EXPECT_EQ(*app.PurchaseWords().Get(), (std::vector<std::string>{"要", "想要"}));
    EXPECT_EQ(app.State().buyKeywordsEdit.Text(), "要\r\n想要");
    EXPECT_TRUE(app.State().friendGuideCheck.Checked());

    ASSERT_TRUE(WaitFor([&] { return app.State().logEdit.Text().find("——启动监控成功") != std::string::npos; }));
    EXPECT_EQ(app.Driver().Phase(), bot::SessionPhase::Monitoring);
    EXPECT_FALSE(app.WxClient().Session().nickName.empty());
    EXPECT_EQ(app.State().wechatGroupList.Count(), 3u);
    EXPECT_EQ(app.State().pidCombo.Items().size(), 3u);
    EXPECT_EQ(app.State().pidCombo.Text(), "群推广位2") << "chosen after the driver's refresh";
    EXPECT_EQ(app.State().groupPidCombo.Text(), "群推广位1");
    EXPECT_EQ(app.ChatBotInputs().pidPrefix(), "8526789");
}

}  // namespace
}  // namespace kestrin::app
