// A posting group known by its name only, against kestrin-sim: a group the
// address book does not hold is no user name of the login at start; the
// moment its first message makes it known its row of the posting list takes
// the group's user name, in its place and with its position, and posting
// reaches it from the next goods on. After a re-login (every login gives new
// user names) the row waits again until the group shows up under its new one.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "support/wait_for.h"
#include "app/app.h"
#include "jinbao/ac_ini.h"
#include "posting/posting_compose.h"
#include "support/recording_user_interface.h"
#include "posting_sim_rig.h"

namespace kestrin::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using kestrin::testing::WaitFor;

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class PostingLateGroupSim : public kestrin::testing::PostingSimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        if (HasFatalFailure()) return;
        const json contacts = json::parse(R"([
            {"IsGroup": true, "NickName": "群A"},
            {"IsGroup": true, "UserName": "@@hidden1", "NickName": "暗群", "saved": false, "announce": "message"}
        ])");
        Prepare(contacts, 2);
    }

    // The group's user name in the simulator's current login.
    std::string SimUserName(const std::string& nickName) const {
        const json contacts = json::parse(sim.Control("contacts", json::object()).body, nullptr, false);
        for (const auto& contact : contacts.value("contacts", json::array()))
            if (contact.value("NickName", "") == nickName) return contact.value("UserName", "");
        return {};
    }

    // Goods the simulator's goods search knows.
    static std::string GoodsId(int number) { return std::to_string(21468300001 + 7919 * (number - 1)); }
    // "goods number>group" of each send.
    static std::vector<std::string> Sends(const std::vector<posting::SendRecord>& records) {
        std::vector<std::string> sends;
        for (const auto& record : records)
            for (int n = 1; n <= 3; ++n)
                if (record.goodsId == GoodsId(n)) sends.push_back(std::to_string(n) + ">" + record.groupName);
        return sends;
    }

    // Queues one goods and runs the posting until nothing waits; the sends it reported.
    std::vector<posting::SendRecord> PostOne(App& app, int number) {
        state::WindowState& w = app.State();
        w.postingGoodsList.AddRow({"货" + std::to_string(number), "9.9元", "30%", "3元", "500单", "80张",
                                   std::string(posting::kStatusWaiting), GoodsId(number), ""});
        const std::size_t from = sent.Size();
        app.Posting().Scheduler().SetStopWhenNothingWaits(true);
        app.Posting().Scheduler().Start();
        WaitFor([&] { return !app.Posting().Scheduler().Busy(); });
        app.Posting().Scheduler().WaitUntilIdle();
        return sent.Since(from);
    }

};

TEST_F(PostingLateGroupSim, ARowNamedBeforeItsGroupIsKnownIsPostedToOnceItsMessageArrives) {
    App app(options, clock, ui);
    app.Start();
    state::WindowState& w = app.State();
    ASSERT_TRUE(WaitFor([&] { return Count(w.logEdit.Text(), "——启动监控成功") == 1 && w.pidCombo.Items().size() == 2; }))
            << w.logEdit.Text();
    ASSERT_EQ(w.wechatGroupList.Count(), 1u) << "only the address book's group";
    const std::string groupA = w.wechatGroupList.RowAt(0)->columns[2];
    // The list names 暗群 first, at the second position, before the group is known.
    w.postingGroupList.AddRow({"暗群", "", w.pidCombo.Items()[1].text});
    w.postingGroupList.AddRow({"群A", groupA, "默认"});
    w.pidCombo.Select(0);
    w.modeTextRadio.SetChecked(true);
    w.modeImageTextRadio.SetChecked(false);
    w.postCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    w.postNoCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    w.goodsIntervalEdit.SetText("0.2");
    w.groupIntervalEdit.SetText("0");

    // Not known yet: the goods goes to 群A only, and says which group it missed and why.
    std::vector<posting::SendRecord> records = PostOne(app, 1);
    ASSERT_EQ(records.size(), 1u) << w.logEdit.Text();
    EXPECT_EQ(records[0].groupName, "群A");
    EXPECT_TRUE(records[0].outcome.Ok()) << records[0].outcome.Describe();
    posting::PostingSummary summary = app.Posting().Scheduler().LastRun();
    ASSERT_EQ(summary.missed.size(), 1u);
    EXPECT_EQ(summary.missed[0].groupName, "暗群");
    EXPECT_EQ(summary.missed[0].reason, "群尚未加载，收到它的消息后加入");

    // Its first message: the row takes the group's user name, in its place.
    ASSERT_EQ(sim.Control("message", {{"from", "@@hidden1"}, {"content", "大家好"}}).status, 200);
    ASSERT_TRUE(WaitFor([&] { return w.postingGroupList.RowAt(0)->columns[1] == "@@hidden1"; })) << w.logEdit.Text();
    EXPECT_EQ(w.postingGroupList.Count(), 2u);
    EXPECT_EQ(w.postingGroupList.RowAt(0)->columns[2], w.pidCombo.Items()[1].text);
    EXPECT_EQ(Count(w.logEdit.Text(), "——群“暗群”已加入发单群列表"), 1) << w.logEdit.Text();

    // The next run reaches it, first in the list, at its position: the goods
    // it missed (群A has had it), then the new one.
    std::size_t mark = JournalMark();
    records = PostOne(app, 2);
    EXPECT_EQ(Sends(records), (std::vector<std::string>{"1>暗群", "2>暗群", "2>群A"})) << w.logEdit.Text();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].toUserName, "@@hidden1");
    EXPECT_EQ(records[1].toUserName, "@@hidden1");
    EXPECT_EQ(records[2].toUserName, groupA);
    for (const auto& record : records) EXPECT_TRUE(record.outcome.Ok()) << record.outcome.Describe();
    EXPECT_TRUE(app.Posting().Scheduler().LastRun().missed.empty());
    bool secondPosition = false;
    for (const json& entry : Requests("prom.url.generate", mark))
        secondPosition = secondPosition || entry.dump().find("8526789_60000002") != std::string::npos;
    EXPECT_TRUE(secondPosition) << "暗群's link is of its position";

    // A re-login renames everyone; 暗群, outside the address book, is not
    // listed until its next message, which its row then follows.
    ASSERT_EQ(sim.Control("drop-session").status, 200);
    ASSERT_TRUE(WaitFor([&] { return Count(w.logEdit.Text(), "——启动监控成功") == 2; }, 60s)) << w.logEdit.Text();
    EXPECT_EQ(Count(w.logEdit.Text(), "——重新登录后找不到这个群（已退出或与别的群同名）：暗群"), 1) << w.logEdit.Text();
    const std::string hiddenNow = SimUserName("暗群");
    ASSERT_NE(hiddenNow, "@@hidden1");
    ASSERT_EQ(sim.Control("message", {{"from", "暗群"}, {"content", "还在吗"}}).status, 200);
    ASSERT_TRUE(WaitFor([&] { return w.postingGroupList.RowAt(0)->columns[1] == hiddenNow; })) << w.logEdit.Text();
    records = PostOne(app, 3);
    EXPECT_EQ(Sends(records), (std::vector<std::string>{"3>暗群", "3>群A"})) << w.logEdit.Text();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].toUserName, hiddenNow);
    EXPECT_EQ(records[1].toUserName, SimUserName("群A"));
    for (const auto& record : records) EXPECT_TRUE(record.outcome.Ok()) << record.outcome.Describe();
    EXPECT_EQ(w.postingGroupList.Count(), 2u);
    app.Posting().Scheduler().Abort();
}

}  // namespace
}  // namespace kestrin::app
