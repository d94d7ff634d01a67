// Message composition, the tick filters, the position lookup and intervals.
#include <gtest/gtest.h>

#include <climits>

#include "posting/posting_compose.h"

namespace kestrin::posting {
namespace {

std::vector<std::string> Row(std::string price, std::string rate, std::string coupon, std::string sales = "500单",
                             std::string name = "保温杯") {
    return {name, price, rate, coupon, sales, "80张", "未发单", "1001", "http://p/1.png"};
}

TEST(PostingCompose, PlaceholdersFromTheRow) {
    const std::string message = ComposePostingMessage(
            "{商品名称}|{原价}|{券价格}|{券后价格}|{红包}|{商品链接}|{随机表情}|{原价}", Row("9.9元", "30%", "3元"),
            {"https://p/x", "[微笑]", "20", "20"});
    EXPECT_EQ(message, "保温杯|12.9|3|9.9|0.594|https://p/x|[微笑]|12.9");
}

TEST(PostingCompose, RedPacketAboveTheCapIsTheCapAsTyped) {
    // 100 × 50% × 60% = 30 > 20
    EXPECT_EQ(ComposePostingMessage("{红包}", Row("100元", "50%", "0元"), {"l", "", "60", "20元 "}), "20元 ");
    EXPECT_EQ(ComposePostingMessage("{红包}", Row("100元", "40%", "0元"), {"l", "", "50", "20"}), "20");
}

TEST(PostingCompose, ValuesAreNotReadAgain) {
    EXPECT_EQ(ComposePostingMessage("{商品名称} {商品链接}", Row("1元", "1%", "0元", "1单", "买{商品链接}{红包}"),
                                    {"LINK", "", "20", "20"}),
              "买{商品链接}{红包} LINK");
}

TEST(PostingCompose, CouponTemplateChoice) {
    EXPECT_TRUE(HasNoCoupon(Row("9.9元", "30%", "0元")));
    EXPECT_FALSE(HasNoCoupon(Row("9.9元", "30%", "3元")));
    EXPECT_FALSE(HasNoCoupon(Row("9.9元", "30%", "0.0元")));  // the text, not the number, is tested
}

TEST(PostingCompose, TickFiltersPassAtTheirThreshold) {
    struct Case {
        const char* what;
        std::vector<std::string> row;
        TickFilters filters;
        bool passes;
    };
    TickFilters rate{true, 20, false, 0, false, 0};
    TickFilters price{false, 0, true, 9.9, false, 0};
    TickFilters sold{false, 0, false, 0, true, 99};
    const Case cases[] = {
            {"rate equal", Row("9.9元", "20%", "3元"), rate, true},
            {"rate 0.1 below", Row("9.9元", "19.9%", "3元"), rate, false},
            {"price equal", Row("9.9元", "1%", "3元"), price, true},
            {"price below", Row("9.89元", "1%", "3元"), price, false},
            {"sales equal", Row("1元", "1%", "0元", "99单"), sold, true},
            {"sales below", Row("1元", "1%", "0元", "98单"), sold, false},
            {"sales without a number", Row("1元", "1%", "0元", "万+单"), sold, false},
            {"nothing checked", Row("0元", "0%", "0元", "0单"), TickFilters{}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(PassesTickFilters(c.row, c.filters), c.passes) << c.what;
}

TEST(PostingCompose, PositionLookup) {
    const std::vector<state::ComboItem> items{{"群推广位1", 1}, {"群推广位2", 2}, {"群推广位1", 3}};
    EXPECT_EQ(PositionNumberFor(items, items[1], "默认"), 2);
    EXPECT_EQ(PositionNumberFor(items, items[1], "群推广位1"), 3);  // the last of that name
    EXPECT_EQ(PositionNumberFor(items, items[1], "已删除"), std::nullopt);
    EXPECT_EQ(PositionNumberFor(items, std::nullopt, "默认"), std::nullopt);
    EXPECT_EQ(PositionNumberFor({}, std::nullopt, "群推广位1"), std::nullopt);
}

TEST(PostingCompose, Intervals) {
    const std::pair<const char*, long long> cases[] = {
            {"3", 3000}, {"0.5", 500}, {"abc", 0}, {"", 0}, {"-5", 0}, {"nan", 0}, {"1e30", INT_MAX}, {"10秒", 10000},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(IntervalOf(text).count(), ms) << text;
}

TEST(PostingCompose, EmojiCode) {
    EXPECT_EQ(RandomEmojiCode({"微笑"}), "[微笑]");
    EXPECT_EQ(RandomEmojiCode({}), "");
    const std::string drawn = RandomEmojiCode({"a", "b"});
    EXPECT_TRUE(drawn == "[a]" || drawn == "[b]") << drawn;
}

}  // namespace
}  // namespace kestrin::posting
