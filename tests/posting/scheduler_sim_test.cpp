// The scheduler in-process with its real ports against kestrin-sim: Stop and
// a row deleted during a group pause, seen on the wire.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "app/link_source.h"
#include "data/digest.h"
#include "net/http_engine.h"
#include "platform/config.h"
#include "platform/secret_seal.h"
#include "posting/posting_compose.h"
#include "posting/posting_scheduler.h"
#include "posting_fakes.h"
#include "state/tokens.h"
#include "support/recording_user_interface.h"
#include "state/window_state.h"
#include "state/word_list.h"
#include "support/plain_routers.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "wechat/web_wx_client.h"

namespace kestrin::posting {
namespace {

using nlohmann::json;

class SchedulerSim : public kestrin::testing::SimTest {
protected:
    SchedulerSim() : SimTest({"--auto-login", "0"}) {}
};

TEST_F(SchedulerSim, StopAndADeletedRowDuringAPause) {
    sim.Control("config", {{"contacts", {{{"IsGroup", true}, {"NickName", "群A"}}, {{"IsGroup", true}, {"NickName", "群B"}}}},
                           {"openPlatform", {{"accessTokens", {"sim-token"}}}}});
    const platform::Config config = platform::Config::Load(sim.ConfigFile());
    net::HttpEngineOptions engineOptions;
    engineOptions.extraCaFile = config.Get("ExtraCaFile");
    net::HttpEngine engine(engineOptions);
    kestrin::testing::TempDir dir;
    platform::SecretSeal seal(dir.Path() / "seal.key");
    SystemClock clock;
    wechat::WebWxClient wx(engine, wechat::WebWxEndpoints::FromConfig(config), seal, dir.Path(), clock);
    ASSERT_FALSE(wx.GetLoginQrCode().value.empty());
    for (int i = 0; i < 40 && wx.PollLogin().value.state != wechat::LoginState::Confirmed; ++i) {
    }
    ASSERT_TRUE(wx.FetchTickets());
    wx.InitSession();
    const std::vector<wechat::WxContact> contacts = wx.GetContacts().value;

    state::WindowState w;
    for (const auto& c : contacts)
        if (c.userName.rfind("@@", 0) == 0) w.postingGroupList.AddRow({c.nickName, c.userName, "默认"});
    ASSERT_EQ(w.postingGroupList.Count(), 2u);
    w.pidCombo.SetItems({{"群推广位1", 60000001}});
    w.pidCombo.Select(0);
    w.modeTextRadio.SetChecked(true);
    w.modeImageTextRadio.SetChecked(false);
    w.postCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    w.postNoCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    auto row = [](const char* name, const char* id, const char* status) {
        return std::vector<std::string>{name, "9.9元", "30%", "3元", "500单", "80张", status, id, ""};
    };
    const auto above = w.postingGoodsList.AddRow(row("旧货", "21468300001", "已发单"));
    const auto a = w.postingGoodsList.AddRow(row("甲", "21468307920", "未发单"));
    const auto b = w.postingGoodsList.AddRow(row("乙", "21468315839", "未发单"));

    state::TokenStore tokens;
    tokens.Set({"sim-token", "", ""});
    kestrin::testing::RecordingUserInterface ui;
    state::WordList emoji;
    const kestrin::testing::PlainRouters routers(engine, config, tokens, clock);
    app::RouterLinkSource links(engine, routers, config.Get("JinbaoWebHost"));
    services::EngineDownloader downloader(engine);
    testing::CallLog log;
    testing::FakePause pause(log);
    testing::RecordingObserver observer;
    PostingScheduler scheduler(w, ui, emoji, [] { return std::string("8526789"); },
                               PostingPorts{wx, links, downloader, pause}, &observer);
    pause.onWait = [&](int n, std::stop_token) {
        if (n != 1) return;
        w.postingGoodsList.RemoveRow(above);
        scheduler.Stop();
    };
    const std::size_t since = sim.Journal().size();
    scheduler.Start();
    scheduler.WaitUntilIdle();

    std::vector<std::string> texts;
    for (const auto& e : sim.Journal(since)) {
        const std::string path = e["path"];
        if (path.find("/webwxsendmsg?") == std::string::npos) continue;
        texts.push_back(json::parse(e["body"].get<std::string>())["Msg"]["Content"]);
    }
    ASSERT_EQ(texts.size(), 2u);  // the stopped goods still reaches its second group
    for (const auto& t : texts) EXPECT_EQ(t.rfind("甲 https://", 0), 0u) << t;
    EXPECT_EQ(w.postingGoodsList.Row(a)->columns[kStatusColumn], "已发单");
    EXPECT_EQ(w.postingGoodsList.Row(b)->columns[kStatusColumn], "未发单");
    EXPECT_THAT(observer.stops, ::testing::ElementsAre(PostingStop::User));
    EXPECT_THAT(log.Lines(), ::testing::ElementsAre("wait 3000", "wait 3000"));
    // Each send's record holds the server's receipt: its MsgID, and the
    // ClientMsgId the send went under.
    ASSERT_EQ(observer.sent.size(), 2u);
    std::vector<std::string> clientIds;
    for (const auto& e : sim.Journal(since))
        if (std::string(e["path"]).find("/webwxsendmsg?") != std::string::npos)
            clientIds.push_back(json::parse(e["body"].get<std::string>())["Msg"]["ClientMsgId"]);
    ASSERT_EQ(clientIds.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(observer.sent[i].outcome.Ok());
        EXPECT_FALSE(observer.sent[i].sent.msgId.empty());
        EXPECT_EQ(observer.sent[i].sent.clientMsgId, clientIds[i]);
    }
    EXPECT_NE(observer.sent[0].sent.msgId, observer.sent[1].sent.msgId);
}

}  // namespace
}  // namespace kestrin::posting
