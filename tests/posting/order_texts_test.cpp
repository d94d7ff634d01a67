// The texts of the statistics page: pay times and the summary line.
#include <gtest/gtest.h>

#include "posting/order_texts.h"

namespace kestrin::posting {
namespace {

TEST(OrderTimeText, SecondsAndMillisecondsAsChinaTime) {
    struct Case {
        std::string value;
        std::string text;
    };
    const Case cases[] = {
        {"1543640709", "2018-12-01 13:05:09"},     // seconds: two-digit day
        {"1709876543", "2024-3-08 13:42:23"},      // month without a leading zero, 24-hour clock
        {"0000000000", "1970-1-01 08:00:00"},
        {"1543640709000", "2018-12-1 13:05:09"},   // milliseconds: day as the script date writes it
        {"1543593600999", "2018-12-1 00:00:00"},
        {"-1000", "1970-1-1 07:59:59"},
        {"", "1970-1-1 08:00:00"},                 // a script reads an empty text as 0
        {"12ab", ""},
        {"9e15", ""},                              // beyond any script date
        {"9e99999999", ""},                        // ten characters of seconds beyond any date
    };
    for (const Case& c : cases) EXPECT_EQ(OrderTimeText(c.value), c.text) << c.value;
}

TEST(OrderSummaryText, CountsAsGivenAmountsInYuan) {
    jinbao::OrderStats stats;
    stats.clickNum = "77";
    stats.payOrderNum = "3";
    stats.groupSuccessNum = "2";
    stats.payFeeAmount = "1234";
    stats.groupFeeAmount = "500";
    EXPECT_EQ(OrderSummaryText(stats),
              "点击数：77  支付笔数：3  成团笔数：2  支付订单的预估佣金收入：12.34元  成团订单的预估佣金收入：5元");
    EXPECT_EQ(YuanTextOfFen("990"), "9.9元");
    EXPECT_EQ(YuanTextOfFen("99"), "0.99元");
    EXPECT_EQ(YuanTextOfFen(""), "0元");
}

}  // namespace
}  // namespace kestrin::posting
