// A posting run that is going when the WeChat session drops, with re-login on
// (WeChatRelogin=1), against kestrin-sim: it waits while the session is down and
// carries on after the phone-confirmed login at the row it had reached, to the
// groups under the user names of the new login (each login gives new ones).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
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

// One webwxsendmsg request as the simulator received it.
struct WireText {
    std::size_t index;  // in the journal
    std::string to, content, clientMsgId;
    bool metTheLoss;  // the request on which the simulator ended the session
};

class PostingResumeSim : public kestrin::testing::PostingSimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        if (HasFatalFailure()) return;
        Prepare({{{"IsGroup", true}, {"NickName", "群A"}}, {{"IsGroup", true}, {"NickName", "群B"}}}, 1);
    }

    std::vector<WireText> Texts(std::size_t since = 0) const {
        std::vector<WireText> texts;
        const std::vector<json> journal = sim.Journal(since);
        for (std::size_t i = 0; i < journal.size(); ++i) {
            const std::string path = journal[i].value("path", "");
            if (path.find("/webwxsendmsg?") == std::string::npos) continue;
            const json msg = json::parse(journal[i].value("body", ""))["Msg"];
            texts.push_back({since + i, msg["ToUserName"], msg["Content"], msg["ClientMsgId"],
                             journal[i].value("fault", "") == "lose-session"});
        }
        return texts;
    }
    // Journal indexes of the requests whose path holds part.
    std::vector<std::size_t> Indexes(const std::string& part) const {
        std::vector<std::size_t> out;
        const std::vector<json> journal = sim.Journal();
        for (std::size_t i = 0; i < journal.size(); ++i)
            if (journal[i].value("path", "").find(part) != std::string::npos) out.push_back(i);
        return out;
    }

};

TEST_F(PostingResumeSim, PostingWaitsOutTwoDropsAndResumesAtItsRow) {
    App app(options, clock, ui);
    app.Start();
    state::WindowState& w = app.State();
    const auto monitoringCount = [&] {
        const std::string log = w.logEdit.Text();
        int count = 0;
        for (std::size_t at = log.find("——启动监控成功"); at != std::string::npos; at = log.find("——启动监控成功", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(WaitFor([&] { return monitoringCount() == 1 && w.pidCombo.Items().size() == 1; }))
            << w.logEdit.Text();

    for (const state::ListRow& row : w.wechatGroupList.Rows()) w.postingGroupList.AddRow({row.columns[1], row.columns[2], "默认"});
    const auto userNames = [&] {
        std::vector<std::string> names;  // 群A's, 群B's
        for (const state::ListRow& row : w.wechatGroupList.Rows()) names.push_back(row.columns[2]);
        return names;
    };
    const std::vector<std::string> firstNames = userNames();
    ASSERT_EQ(w.postingGroupList.Count(), 2u);
    w.pidCombo.Select(0);
    w.modeTextRadio.SetChecked(true);
    w.modeImageTextRadio.SetChecked(false);
    w.postCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    w.postNoCouponTemplateEdit.SetText("{商品名称} {商品链接}");
    w.goodsIntervalEdit.SetText("0.8");
    w.groupIntervalEdit.SetText("0");
    constexpr int kGoods = 6;
    std::vector<std::uint64_t> rows;
    for (int i = 0; i < kGoods; ++i)
        rows.push_back(w.postingGoodsList.AddRow({"货" + std::to_string(i + 1), "9.9元", "30%", "3元", "500单", "80张",
                                                  std::string(posting::kStatusWaiting),
                                                  std::to_string(21468300001 + 7919 * i), ""}));

    const std::size_t start = sim.Journal().size();
    ASSERT_TRUE(app.Actions().Run("startPostingButton"));
    // Drop one: the session ends on the request of the third goods' first
    // send, before the monitor knows of it.
    ASSERT_TRUE(WaitFor([&] { return Texts(start).size() >= 4; })) << w.logEdit.Text();
    ASSERT_EQ(sim.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/webwxsendmsg"}, {"action", "lose-session"}}).status,
              200);
    // Drop two: the monitor sees it first, in the pause after the fourth goods.
    ASSERT_TRUE(WaitFor([&] { return monitoringCount() == 2; })) << w.logEdit.Text();
    ASSERT_TRUE(WaitFor([&] {
        std::size_t ok = 0;
        for (const posting::SendRecord& record : sent.Records()) ok += record.outcome.Ok();
        return ok >= 8;
    })) << w.logEdit.Text();
    const std::size_t secondDrop = sim.Journal().size();
    ASSERT_EQ(sim.Control("drop-session").status, 200);

    ASSERT_TRUE(WaitFor([&] { return !app.Posting().Scheduler().Busy(); }, 60s)) << w.logEdit.Text();
    EXPECT_EQ(monitoringCount(), 3) << w.logEdit.Text();

    // Every goods reported sent once to each group, in the list's order, none as failed.
    const std::vector<posting::SendRecord> records = sent.Records();
    ASSERT_EQ(records.size(), 2u * kGoods) << w.logEdit.Text();
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(records[i].outcome.Ok()) << i << ": " << records[i].outcome.Describe();
        EXPECT_EQ(records[i].goodsId, std::to_string(21468300001 + 7919 * static_cast<int>(i / 2))) << i;
        EXPECT_EQ(records[i].groupName, i % 2 == 0 ? "群A" : "群B") << i;
    }
    for (std::uint64_t row : rows) EXPECT_EQ(w.postingGoodsList.Row(row)->columns[posting::kStatusColumn], "已发单");

    // On the wire: one message (one ClientMsgId) per goods and group; only the
    // send that met the loss went out twice, both times under its one id, the
    // second time to the group's name of the new login.
    const std::vector<WireText> texts = Texts(start);
    std::vector<std::string> goods;  // per ClientMsgId, in order
    std::vector<std::string> to;     // where its last try went
    std::map<std::string, std::size_t> message;
    int metTheLoss = 0;
    for (const WireText& text : texts) {
        metTheLoss += text.metTheLoss;
        const auto [at, first] = message.emplace(text.clientMsgId, goods.size());
        if (first) {
            goods.push_back(text.content.substr(0, text.content.find(' ')));
            to.push_back(text.to);
        } else {
            to[at->second] = text.to;
        }
    }
    EXPECT_EQ(metTheLoss, 1);
    EXPECT_EQ(texts.size(), 2u * kGoods + 1);
    std::vector<std::string> expected;
    for (int i = 0; i < kGoods; ++i) expected.insert(expected.end(), 2, "货" + std::to_string(i + 1));
    EXPECT_EQ(goods, expected);
    // Goods 1-2 in the first login, 3-4 in the second, 5-6 in the third: each
    // pair to 群A then 群B under that login's names, and each login's names new.
    const std::vector<std::string> lastNames = userNames();
    ASSERT_EQ(to.size(), 2u * kGoods);
    const std::vector<std::string> secondNames{to[4], to[5]};
    EXPECT_EQ((std::vector<std::string>{to[0], to[1], to[2], to[3]}),
              (std::vector<std::string>{firstNames[0], firstNames[1], firstNames[0], firstNames[1]}));
    EXPECT_EQ((std::vector<std::string>{to[6], to[7]}), secondNames);
    EXPECT_EQ((std::vector<std::string>{to[8], to[9], to[10], to[11]}),
              (std::vector<std::string>{lastNames[0], lastNames[1], lastNames[0], lastNames[1]}));
    EXPECT_NE(secondNames, firstNames);
    EXPECT_NE(secondNames, lastNames);
    EXPECT_NE(secondNames[0], secondNames[1]);
    std::vector<std::string> listed;
    for (const state::ListRow& row : w.postingGroupList.Rows()) listed.push_back(row.columns[1]);
    EXPECT_EQ(listed, lastNames) << "the posting group list follows the groups";

    // Nothing was sent while the session was down: after each drop the next
    // send follows the new session's webwxinit.
    const std::vector<std::size_t> inits = Indexes("/webwxinit");
    const auto firstAfter = [](const std::vector<std::size_t>& list, std::size_t index) {
        for (std::size_t i : list)
            if (i > index) return i;
        return std::size_t(-1);
    };
    std::size_t lossAt = 0;
    for (const WireText& text : texts)
        if (text.metTheLoss) lossAt = text.index;
    ASSERT_GT(lossAt, 0u);
    std::vector<std::size_t> sendsAt;
    for (const WireText& text : texts) sendsAt.push_back(text.index);
    EXPECT_LT(firstAfter(inits, lossAt), firstAfter(sendsAt, lossAt)) << "a send between the first drop and the re-login";
    EXPECT_LT(firstAfter(inits, secondDrop), firstAfter(sendsAt, secondDrop))
            << "a send between the second drop and the re-login";

    const std::string log = w.logEdit.Text();
    EXPECT_EQ(log.find("发单失败"), std::string::npos) << log;
    std::size_t byPhone = 0;
    for (std::size_t at = log.find("——登录方式：手机确认"); at != std::string::npos; at = log.find("——登录方式：手机确认", at + 1))
        ++byPhone;
    EXPECT_EQ(byPhone, 2u) << "both re-logins were confirmed on the phone";
}

}  // namespace
}  // namespace kestrin::app
