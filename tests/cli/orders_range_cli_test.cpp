// Three days of 250 orders each, on a platform that answers a day per call
// and 100 orders per page: `kestrinctl ddk orders` lists every one of them,
// asking day by day and page by page.
#include <gtest/gtest.h>

#include <set>

#include "data/clock.h"
#include "sim_cli.h"

namespace kestrin::jinbao {
namespace {

using testing::CliHome;
using testing::CliResult;
using testing::SimServer;
using nlohmann::json;

constexpr int kDays = 3;
constexpr int kPerDay = 250;

// Order i of day k is updated (and paid) k + 345·i seconds after that day's
// China midnight: the first of days 2 and 3 fall on the first second of
// their window, so an overlap or a gap between windows shows.
json ThreeDaysOfOrders(std::int64_t firstMidnight) {
    json orders = json::array();
    for (int day = 0; day < kDays; ++day) {
        for (int i = 0; i < kPerDay; ++i) {
            const std::int64_t at = firstMidnight + day * 86401LL + i * 345LL;
            orders.push_back({{"order_sn", "d" + std::to_string(day) + "-" + std::to_string(i)},
                              {"p_id", "8526789_60000001"},
                              {"order_status_desc", "已成团"},
                              {"order_amount", 990},
                              {"promotion_amount", 99},
                              {"order_pay_time", at},
                              {"order_modify_at", at},
                              {"goods_id", 21468300001},
                              {"goods_name", "杯"},
                              {"order_status", 2}});
        }
    }
    return orders;
}

TEST(OrdersRangeCliTest, ThreeDaysOf250OrdersAreListedWhole) {
    SimServer sim;
    ASSERT_EQ(sim.Problem(), "");
    const ChinaDate today = ChinaDateOf(std::chrono::system_clock::now());
    const ChinaDate first = ChinaDateOf(std::chrono::system_clock::now() - std::chrono::hours(24 * kDays));
    const std::int64_t firstMidnight = ChinaDateToUnixSeconds(first);
    ASSERT_NE(sim.Control("config", json{{"openPlatform",
                                          {{"orders", ThreeDaysOfOrders(firstMidnight)},
                                           {"orderWindowSeconds", 86400},
                                           {"orderPageSizeMax", 100}}}}
                                            .dump())
                      .find("\"ok\""),
              std::string::npos);
    CliHome home(sim);
    const std::string code = json::parse(sim.Control("auth-code"), nullptr, false).value("code", "");
    ASSERT_EQ(home.Run({"auth", "code", code}).exitCode, 0);
    const std::size_t before = sim.Requests("/api/router").size();

    const CliResult r = home.Run({"ddk", "orders", ChinaDateText(first), ChinaDateText(today)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> listed;
    for (const json& line : r.lines)
        if (line.contains("orderSn")) listed.insert(line.value("orderSn", ""));
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(kDays * kPerDay));
    EXPECT_TRUE(listed.count("d1-0") && listed.count("d2-0") && listed.count("d2-249"));
    EXPECT_EQ(r.lines.back().value("listed", 0), kDays * kPerDay) << r.lines.back().dump();
    EXPECT_EQ(r.err, "");

    // A day per call, three pages a day (100, 100, 50).
    const auto calls = sim.Requests("/api/router");
    std::vector<std::string> pages;
    for (std::size_t i = before; i < calls.size(); ++i) {
        const std::string target = calls[i].value("path", "");
        if (target.find("order.list.increment.get") == std::string::npos) continue;
        const auto value = [&](const std::string& key) {
            const std::size_t at = target.find("&" + key + "=") + key.size() + 2;
            return target.substr(at, target.find('&', at) - at);
        };
        EXPECT_LE(std::stoll(value("end_update_time")) - std::stoll(value("start_update_time")), 86400);
        EXPECT_EQ(value("page_size"), "100");
        pages.push_back(value("page"));
    }
    EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "3", "1", "2", "3", "1", "2", "3"}));
}

}  // namespace
}  // namespace kestrin::jinbao
