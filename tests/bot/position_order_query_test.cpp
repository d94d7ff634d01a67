// The agents' order query: statuses, the exact rounding of the amount, and the
// request against kestrin-sim.
#include "bot/agent_amount.h"
#include "bot/position_order_query.h"
#include "bot_sim_fixture.h"

namespace kestrin::bot::testing {
namespace {

using nlohmann::json;

// Amounts are in fen, results in yuan without trailing zeros. 115 at 50% is 57.5 fen and rounds up
// to 0.58, while 3 at 16.5% is 0.495 fen and gives 0. A half goes away from zero on both sides, so
// 1 at -50% gives -0.01. Text that is not a number counts as zero percent.
TEST(AgentAmount, RoundsTheExactDecimalHalfAwayFromZero) {
    struct Case {
        std::int64_t fen;
        const char* percent;
        const char* amount;
    };
    for (const Case& c : {Case{400, "80", "3.2"}, Case{1, "50", "0.01"}, Case{115, "50", "0.58"},
                          Case{114, "50", "0.57"}, Case{105, "10", "0.11"}, Case{1005, "1", "0.1"},
                          Case{3, "16.5", "0"}, Case{3, "16.7", "0.01"}, Case{10000, "80.5%", "80.5"},
                          Case{100, "", "0"}, Case{100, "abc", "0"}, Case{100, " 80", "0.8"},
                          Case{1, "-50", "-0.01"}, Case{0, "80", "0"}, Case{123456789012, "100", "1234567890.12"}}) {
        EXPECT_EQ(AgentAmountText(c.fen, c.percent), c.amount) << c.fen << " at " << c.percent;
    }
    EXPECT_EQ(LeadingWholeNumber("150"), 150);
    // Reading stops at the first character that is not a digit, so the fraction is cut off, not
    // rounded.
    EXPECT_EQ(LeadingWholeNumber("150.9"), 150);
    EXPECT_EQ(LeadingWholeNumber("x"), 0);
}

TEST(AgentAmount, OnlyTheFourStatusesCount) {
    for (const char* status : {"已结算", "已支付待成团", "已成团", "确认收货"}) EXPECT_TRUE(ValidAgentOrderStatus(status));
    // The whole text must match: one more character in front or a trailing space is enough to be
    // refused.
    for (const char* status : {"已确认收货", "已取消", "", "已结算 "}) EXPECT_FALSE(ValidAgentOrderStatus(status));
}

// The site as a fake: what it answers is set by the test.
class FakeSite final : public jinbao::JinbaoSite {
public:
    jinbao::GoodsListResult Goods(const jinbao::GoodsQuery&, std::stop_token) const override { return {}; }
    jinbao::GoodsListResult HotList(std::stop_token) const override { return {}; }
    jinbao::SiteOrderList SiteOrders(std::string_view startTime, std::string_view endTime, std::string_view pid,
                                     std::stop_token) const override {
        asked = std::string(startTime) + "|" + std::string(endTime) + "|" + std::string(pid);
        return list;
    }
    jinbao::OrderStats Stats(std::string_view, std::string_view, std::stop_token) const override { return {}; }
    jinbao::SiteOrderList list;
    mutable std::string asked;
};

TEST(PositionOrderQuery, AListCutShortOrRefusedIsCountedAsItStandsAndLogged) {
    state::WindowState window;
    window.agentQueryStartDateEdit.SetText("2018-05-01");
    window.queryEndDateEdit.SetText("2018-05-31");
    window.agentPercentEdit.SetText("100");
    std::vector<std::string> problems;
    FakeSite site;
    PositionOrderQuery query(site, window, [&](const std::string& line) { problems.push_back(line); });

    site.list.orders = {{"已结算", "150"}, {"已取消", "300"}};
    site.list.bounded = true;
    EXPECT_NE(query.QueryPositionOrders("1_2", {}).find("共为您的推广位找到：2笔订单\r\n其中有效订单：1笔\r\n有效订单共计金额：1.5元"),
              std::string::npos);
    EXPECT_EQ(site.asked, "2018-05-01|2018-05-31|1_2");
    EXPECT_EQ(problems, std::vector<std::string>{"代理订单查询只统计了前2笔订单，请缩短查询时间"});

    // A refused list counts nothing, whatever it holds.
    site.list.bounded = false;
    site.list.outcome = Outcome::Answered(FailureKind::Refused, "errorCode 40001: 未登录", "40001", "未登录");
    EXPECT_NE(query.QueryPositionOrders("1_2", {}).find("其中有效订单：0笔"), std::string::npos);
    EXPECT_EQ(problems.back(), "代理订单查询失败：refused: errorCode 40001: 未登录");
}

class OrderQuerySimTest : public BotSimTest {};

// Only the fields that decide the count and the sum vary; promotion_amount is the commission in
// fen.
json SiteOrder(const std::string& sn, const std::string& pid, const std::string& status, long long amount) {
    return {{"order_sn", sn},          {"p_id", pid},     {"order_status_desc", status},
            {"order_amount", 990},     {"promotion_amount", amount}, {"goods_id", 21468300001},
            {"goods_name", "杯"},      {"order_status", 5}};
}

TEST_F(OrderQuerySimTest, CountsValidOrdersOfThePositionAndScalesTheirCommission) {
    LogInToJinbao();
    Configure({{"openPlatform",
                {{"orders", json::array({SiteOrder("a-1", "8526789_60000002", "已结算", 150),
                                         SiteOrder("a-2", "8526789_60000002", "已成团", 250),
                                         SiteOrder("a-3", "8526789_60000002", "已取消", 300),
                                         SiteOrder("b-1", "8526789_60000003", "已结算", 115)})}}}});
    window_.agentQueryStartDateEdit.SetText("2018-05-01");
    window_.queryEndDateEdit.SetText(ChinaDateText(ChinaDateOf(std::chrono::system_clock::now() + std::chrono::hours(24))));
    window_.agentPercentEdit.SetText("80");
    PositionOrderQuery query(clients_->Site(), window_, Log());

    const std::size_t mark = JournalMark();
    EXPECT_EQ(query.QueryPositionOrders("8526789_60000002", {}),
              "共为您的推广位找到：3笔订单\r\n其中有效订单：2笔\r\n有效订单共计金额：3.2元\r\n"
              "PS:有效订单包括已结算、已支付待成团、已成团、已确认收货等");
    const auto requests = Requests("/network/api/order/list", mark);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"], R"({"startTime":"2018-05-01","endTime":")" + window_.queryEndDateEdit.Text() +
                                       R"(","pid":"8526789_60000002","pageSize":"100","pageNumber":1})");

    window_.agentPercentEdit.SetText("50");
    EXPECT_NE(query.QueryPositionOrders("8526789_60000003", {}).find("有效订单共计金额：0.58元"), std::string::npos);
    EXPECT_TRUE(Problems().empty());
}

// The site pages its list: every page is asked until a short one, or until
// the reply's total is listed.
TEST_F(OrderQuerySimTest, EveryPageOfThePositionsOrdersIsCounted) {
    LogInToJinbao();
    window_.agentQueryStartDateEdit.SetText("2018-05-01");
    window_.queryEndDateEdit.SetText(ChinaDateText(ChinaDateOf(std::chrono::system_clock::now() + std::chrono::hours(24))));
    window_.agentPercentEdit.SetText("100");
    PositionOrderQuery query(clients_->Site(), window_, Log());
    struct Case {
        int orders;
        int pages;
    };
    for (const Case& c : {Case{250, 3}, Case{200, 2}, Case{99, 1}, Case{0, 1}}) {
        json orders = json::array({SiteOrder("other", "8526789_60000003", "已结算", 7)});
        // Every second order valid, one fen each.
        for (int i = 0; i < c.orders; ++i)
            orders.push_back(SiteOrder("p-" + std::to_string(i), "8526789_60000002", i % 2 ? "已取消" : "已结算", 1));
        Configure({{"openPlatform", {{"orders", orders}}}});
        const std::size_t mark = JournalMark();
        const std::string reply = query.QueryPositionOrders("8526789_60000002", {});
        const int valid = (c.orders + 1) / 2;
        EXPECT_EQ(reply, "共为您的推广位找到：" + std::to_string(c.orders) + "笔订单\r\n其中有效订单：" +
                                 std::to_string(valid) + "笔\r\n有效订单共计金额：" + AgentAmountText(valid, "100") +
                                 "元\r\nPS:有效订单包括已结算、已支付待成团、已成团、已确认收货等")
                << c.orders;
        const auto requests = Requests("/network/api/order/list", mark);
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.pages)) << c.orders;
        for (int page = 0; page < c.pages; ++page)
            EXPECT_NE(requests[page]["body"].get<std::string>().find("\"pageNumber\":" + std::to_string(page + 1) + "}"),
                      std::string::npos);
    }
    EXPECT_TRUE(Problems().empty());
}

TEST_F(OrderQuerySimTest, WithoutTheSiteLoginEverythingIsZeroAndTheLogSaysWhy) {
    PositionOrderQuery query(clients_->Site(), window_, Log());
    EXPECT_EQ(query.QueryPositionOrders("8526789_60000001", {}),
              "共为您的推广位找到：0笔订单\r\n其中有效订单：0笔\r\n有效订单共计金额：0元\r\n"
              "PS:有效订单包括已结算、已支付待成团、已成团、已确认收货等");
    ASSERT_EQ(Problems().size(), 1u);
    EXPECT_NE(Problems()[0].find("40001"), std::string::npos) << Problems()[0];
}

}  // namespace
}  // namespace kestrin::bot::testing
