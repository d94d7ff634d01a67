// The statistics page over three days of 250 orders each, on a platform that
// answers a day per call and 100 orders per page: every order is listed.
#include <gtest/gtest.h>

#include <set>

#include "app/app.h"
#include "app_fixture.h"
#include "data/clock.h"
#include "support/recording_user_interface.h"

namespace kestrin::app {
namespace {

using nlohmann::json;

class StatisticsRangeTest : public testing::SimAppTest {};

TEST_F(StatisticsRangeTest, ThreeDaysOf250OrdersFillTheOrderListWhole) {
    const auto now = std::chrono::system_clock::now();
    const ChinaDate first = ChinaDateOf(now - std::chrono::hours(72));
    const std::int64_t midnight = ChinaDateToUnixSeconds(first);
    json orders = json::array();
    for (int day = 0; day < 3; ++day)
        for (int i = 0; i < 250; ++i) {
            // The first orders of days 2 and 3 fall on the first second of their window.
            const std::int64_t at = midnight + day * 86401LL + i * 345LL;
            orders.push_back({{"order_sn", std::to_string(day) + "-" + std::to_string(i)},
                              {"p_id", "8526789_60000001"}, {"order_status_desc", "已成团"},
                              {"order_amount", 990}, {"promotion_amount", 99}, {"order_pay_time", at},
                              {"order_modify_at", at}, {"goods_id", 1}, {"goods_name", "杯"}, {"order_status", 2}});
        }
    ASSERT_EQ(sim_.Control("config", {{"openPlatform", {{"accessTokens", {"tok"}}, {"orders", orders}}}}).status, 200);
    SystemClock clock;
    kestrin::testing::RecordingUserInterface ui;
    App app(options_, clock, ui);
    app.Routers().Tokens().Set({"tok", "", std::to_string(UnixSeconds(now))});
    app.State().queryStartDateEdit.SetText(ChinaDateText(first));
    app.State().queryEndDateEdit.SetText(ChinaDateText(ChinaDateOf(now)));
    const std::size_t since = sim_.Journal().size();

    ASSERT_TRUE(app.Actions().Run("orderQueryButton"));
    app.WaitForBackgroundWork();

    std::set<std::string> listed;
    for (const state::ListRow& row : app.State().orderStatsList.Rows()) listed.insert(row.columns.at(1));
    EXPECT_EQ(listed.size(), 750u);
    EXPECT_TRUE(listed.count("1-0") && listed.count("2-0") && listed.count("2-249"));
    EXPECT_EQ(sim_.Requests("order.list.increment.get", since).size(), 9u);  // 3 days × 3 pages
    EXPECT_EQ(app.State().logEdit.Text().find("订单列表"), std::string::npos) << app.State().logEdit.Text();
}

}  // namespace
}  // namespace kestrin::app
