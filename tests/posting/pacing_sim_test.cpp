// A posting run of the App to many groups on the wire, with the server
// refusing one send as too frequent in the middle of it.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "jinbao/position_files.h"
#include "posting/posting_compose.h"
#include "posting_sim.h"

namespace kestrin::posting::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kGroups = 50;
constexpr const char* kMonitoring = "——启动监控成功";

class PacingSimTest : public PostingSimTest {
protected:
    // The App's own WeChat client logged in, its groups in postingGroupList.
    void LogInAndListGroups() {
        wechat::WebWxClient& wx = App().WxClient();
        ASSERT_FALSE(wx.GetLoginQrCode().value.empty());
        ASSERT_EQ(sim_->Control("scan").status, 200);
        ASSERT_EQ(sim_->Control("confirm").status, 200);
        wechat::LoginState state = wechat::LoginState::Waiting;
        for (int i = 0; i < 40 && state != wechat::LoginState::Confirmed; ++i) state = wx.PollLogin().value.state;
        ASSERT_EQ(state, wechat::LoginState::Confirmed);
        ASSERT_TRUE(wx.FetchTickets());
        ASSERT_TRUE(wx.InitSession());
        const auto contacts = wx.GetContacts();
        ASSERT_TRUE(contacts) << contacts.outcome.Describe();
        for (const auto& c : contacts.value)
            if (c.userName.rfind("@@", 0) == 0) State().postingGroupList.AddRow({c.nickName, c.userName, std::string(jinbao::kDefaultPidName)});
        ASSERT_EQ(State().postingGroupList.Count(), static_cast<std::size_t>(kGroups));
    }
};

TEST_F(PacingSimTest, FiftyGroupsWithATooFrequentRefusalMidRunGetEveryGoodsOnce) {
    json groups = json::array();
    for (int i = 1; i <= kGroups; ++i) groups.push_back({{"IsGroup", true}, {"NickName", "发单群" + std::to_string(i)}});
    // The 63rd send of the run is refused once with Ret 1205; the server's own rate limit is
    // left out (the pace against it is the busy-group scenario's).
    Configure({{"contacts", groups},
               {"openPlatform", {{"accessTokens", {"sim-token"}}}},
               {"sendsPerMinuteLimit", 0},
               {"banSendsPerMinute", 0},
               {"tooFrequentAfterSends", 62}});
    App().Routers().Tokens().Set({"sim-token", "", ""});
    Click("refreshPidsButton");
    App().WaitForBackgroundWork();
    ASSERT_FALSE(State().pidCombo.Items().empty());
    State().pidCombo.Select(0);
    LogInAndListGroups();
    // Fast enough for a test: the pause after the refusal is shortened, its rule is the same.
    App().WxClient().Pacer().SetPace({.sendsPerMinute = 3000, .burst = 10, .firstPause = 800ms, .longestPause = 4s});

    state::WindowState& w = State();
    w.modeTextRadio.SetChecked(true);
    w.modeImageTextRadio.SetChecked(false);
    w.postCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    w.postNoCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    w.goodsIntervalEdit.SetText("0.2");
    w.groupIntervalEdit.SetText("0");
    auto row = [](const char* name, const char* id) {
        return std::vector<std::string>{name, "9.9元", "30%", "3元", "500单", "80张", std::string(kStatusWaiting), id, ""};
    };
    w.postingGoodsList.AddRow(row("甲", "21468307920"));
    w.postingGoodsList.AddRow(row("乙", "21468315839"));
    App().Log().Report(kMonitoring);
    const std::size_t since = JournalMark();
    ASSERT_EQ(State().postingGroupList.Count(), static_cast<std::size_t>(kGroups));

    // What the status bar showed while the run went on.
    std::atomic<bool> running{true};
    std::set<std::string> statuses;
    std::thread watch([&] {
        while (running) {
            statuses.insert(w.statusBar.Text());
            std::this_thread::sleep_for(5ms);
        }
    });
    Click("startPostingButton");
    App().Posting().Scheduler().WaitUntilIdle();
    running = false;
    watch.join();

    for (const auto& m : Ui().Messages()) ADD_FAILURE() << "message box: " << m.text;
    EXPECT_EQ(Column(w.postingGoodsList, kStatusColumn), (std::vector<std::string>(2, std::string(kStatusPosted))));
    const json report = json::parse(sim_->Control("sends").body);
    EXPECT_EQ(report["tooFrequent"], 1);
    EXPECT_EQ(report["banned"], false);
    // Every goods reached every group once, the first goods everywhere before the second.
    std::map<std::string, std::vector<std::string>> byGroup;
    std::vector<std::string> goodsInOrder;
    for (const json& send : report["sends"]) {
        const std::string content = send["content"];
        const std::string goods = content.substr(0, content.find(' '));
        byGroup[send["to"]].push_back(goods);
        if (goodsInOrder.empty() || goodsInOrder.back() != goods) goodsInOrder.push_back(goods);
    }
    EXPECT_EQ(byGroup.size(), static_cast<std::size_t>(kGroups));
    for (const auto& [group, goods] : byGroup) EXPECT_THAT(goods, ::testing::ElementsAre("甲", "乙")) << group;
    EXPECT_THAT(goodsInOrder, ::testing::ElementsAre("甲", "乙"));
    // The refused send was tried again as the same message: one request more than sends, two ids alike.
    const auto requests = Requests("/webwxsendmsg?", since);
    EXPECT_EQ(requests.size(), 2u * kGroups + 1);
    std::map<std::string, int> tries;
    for (const json& r : requests) ++tries[json::parse(r["body"].get<std::string>())["Msg"]["ClientMsgId"]];
    EXPECT_EQ(tries.size(), 2u * kGroups);

    // The pause was shown while it lasted and the earlier status came back after it.
    const std::string log = w.logEdit.Text();
    EXPECT_NE(log.find("——发送过于频繁，暂停发送1秒"), std::string::npos);
    EXPECT_EQ(log.find("失败"), std::string::npos) << log;
    EXPECT_TRUE(statuses.count("——发送过于频繁，暂停发送1秒"));
    for (int i = 0; i < 300 && w.statusBar.Text() != kMonitoring; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(w.statusBar.Text(), kMonitoring);
}

}  // namespace
}  // namespace kestrin::posting::testing
