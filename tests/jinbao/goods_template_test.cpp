#include "jinbao/goods_template.h"

#include <gtest/gtest.h>

namespace kestrin::jinbao {
namespace {

TEST(FillPlaceholders, ReplacesEveryOccurrenceAndNeverRereadsAValue) {
    PlaceholderValues values{{"{商品名称}", "杯子{商品链接}"}, {"{商品链接}", "https://p/x"}, {"{红包}", "0.5"}};
    EXPECT_EQ(FillPlaceholders("{商品名称}|{商品链接}|{商品链接}|{红包}{随机表情}", values),
              "杯子{商品链接}|https://p/x|https://p/x|0.5{随机表情}");
    EXPECT_EQ(FillPlaceholders("{商品名称", values), "{商品名称");
    EXPECT_EQ(FillPlaceholders("", values), "");
}

TEST(RedPacketText, AppliesRatioAndCapWithTolerance) {
    struct Case {
        double base, rate;
        const char *ratio, *cap, *expected;
    } cases[] = {
        {6.9, 200, "20", "20", "0.276"},    // after-coupon base
        {9.9, 200, "20", "20", "0.396"},    // group-price base
        {500, 250, "20", "20", "20"},       // 25 over the cap: the cap as typed
        {500, 250, "20", "20.0", "20.0"},
        {500, 200, "20", "20", "20"},       // exactly the cap
        {10, 100, "abc", "20", "0"},        // a ratio that is not a number
        {1000, 1000, "10", "x", "x"},       // a cap that is not a number counts as 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(RedPacketText(c.base, c.rate, c.ratio, c.cap), c.expected) << c.base << " " << c.rate;
}

}  // namespace
}  // namespace kestrin::jinbao
