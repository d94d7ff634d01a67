// The statistics page against the simulated Jinbao site and open platform.
#include <gtest/gtest.h>

#include "jinbao/jinbao_web.h"
#include "posting_sim.h"

namespace kestrin::posting::testing {
namespace {

using nlohmann::json;

class StatisticsTest : public PostingSimTest {
protected:
    void SetUp() override {
        PostingSimTest::SetUp();
        // 2018-12-01 13:05:09 and 14:05:09 China time; one grouped, one not.
        Configure({{"openPlatform",
                    {{"accessTokens", {"stats-token"}},
                     {"orders",
                      {{{"order_sn", "181201-01"}, {"p_id", "8526789_60000001"}, {"order_status_desc", "已结算"},
                        {"order_amount", 990}, {"promotion_amount", 99}, {"order_pay_time", 1543640709},
                        {"order_modify_at", 1543641309}, {"goods_id", 1}, {"goods_name", "杯"}, {"order_status", 5}},
                       {{"order_sn", "181201-02"}, {"p_id", "8526789_60000002"}, {"order_status_desc", "审核失败"},
                        {"order_amount", 12345}, {"promotion_amount", 1234}, {"order_pay_time", 1543644309},
                        {"order_modify_at", 1543644909}, {"goods_id", 1}, {"goods_name", "杯"},
                        {"order_status", 4}}}}}},
                   {"jinbao", {{"clickNum", 77}}}});
        State().queryStartDateEdit.SetText("2018-12-1");
        State().queryEndDateEdit.SetText("2018-12-02");
    }
    void Query() {
        Click("orderQueryButton");
        App().WaitForBackgroundWork();
    }
    std::vector<std::vector<std::string>> Orders() {
        std::vector<std::vector<std::string>> out;
        for (const state::ListRow& row : State().orderStatsList.Rows()) out.push_back(row.columns);
        return out;
    }
};

TEST_F(StatisticsTest, SummaryAndOrderListFromTheServices) {
    LoginToJinbao();
    App().Routers().Tokens().Set({"stats-token", "", ""});
    const std::size_t since = JournalMark();
    Query();

    EXPECT_EQ(State().orderSummaryLabel.Text(),
              "点击数：77  支付笔数：2  成团笔数：1  支付订单的预估佣金收入：13.33元  成团订单的预估佣金收入：0.99元");
    auto orders = Orders();
    std::sort(orders.begin(), orders.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
    EXPECT_EQ(orders, (std::vector<std::vector<std::string>>{
                          {"2018-12-01 13:05:09", "181201-01", "8526789_60000001", "9.9元", "0.99元", "已结算"},
                          {"2018-12-01 14:05:09", "181201-02", "8526789_60000002", "123.45元", "12.34元", "审核失败"}}));
    EXPECT_TRUE(Ui().Messages().empty());

    // The statistics go as typed; the order list over the update time of the two dates at 00:00.
    const auto stats = Requests(std::string(jinbao::kOrderStatsPath), since);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].value("body", ""), R"({"startTime":"2018-12-1","endTime":"2018-12-02"})");
    const auto router = Requests("/api/router", since);
    ASSERT_EQ(router.size(), 1u);
    const std::string address = router[0].value("path", "");
    EXPECT_NE(address.find("type=pdd.ddk.oauth.order.list.increment.get"), std::string::npos);
    EXPECT_NE(address.find("&start_update_time=1543593600&end_update_time=1543680000&"), std::string::npos);
}

TEST_F(StatisticsTest, SiteErrorShowsItsTextAndRouterErrorKeepsTheRows) {
    State().orderSummaryLabel.SetText("上次的统计");
    State().orderStatsList.AddRow({"上次的订单"});
    App().Routers().Tokens().Set({"not-a-token", "", ""});
    Query();  // not logged in to the site, and a token the platform does not know

    ASSERT_EQ(Ui().Messages().size(), 1u);
    EXPECT_EQ(Ui().Messages()[0].text, "会话已过期，请重新登录");
    EXPECT_EQ(State().orderSummaryLabel.Text(), "上次的统计");
    EXPECT_EQ(Orders(), (std::vector<std::vector<std::string>>{{"上次的订单", "", "", "", "", ""}}));

    // With the site's login the summary appears while the list still stays.
    LoginToJinbao();
    Query();
    EXPECT_EQ(State().orderSummaryLabel.Text().rfind("点击数：77  支付笔数：2", 0), 0u);
    EXPECT_EQ(Orders().size(), 1u);
    EXPECT_EQ(Orders()[0][0], "上次的订单");
}

}  // namespace
}  // namespace kestrin::posting::testing
