// Jinbao web bodies and goods records.
#include <gtest/gtest.h>

#include "data/json_doc.h"
#include "data/numbers.h"
#include "jinbao/goods_item.h"
#include "jinbao/jinbao_web.h"

namespace kestrin::jinbao {
namespace {

TEST(JinbaoWebBodies, ExactTemplates) {
    EXPECT_EQ(GoodsListBody(1, 0, ""), R"({"pageSize":60,"pageNumber":1,"withCoupon":0,"sortType":0})");
    EXPECT_EQ(GoodsListBody(3, 14, "手机"),
              R"({"pageSize":60,"pageNumber":3,"withCoupon":0,"categoryId":14,"keyword":"手机","sortType":0})");
    EXPECT_EQ(GoodsListBody(1, 0, "a\"b"), R"({"pageSize":60,"pageNumber":1,"withCoupon":0,"keyword":"a\"b","sortType":0})");
    EXPECT_EQ(HotListBody(), "{}");
    EXPECT_EQ(SiteOrderListBody("2018-05-01", "2018-05-31", "77_12"),
              R"({"startTime":"2018-05-01","endTime":"2018-05-31","pid":"77_12","pageSize":"100","pageNumber":1})");
    EXPECT_EQ(SiteOrderListBody("2018-05-01", "2018-05-31", "77_12", 3),
              R"({"startTime":"2018-05-01","endTime":"2018-05-31","pid":"77_12","pageSize":"100","pageNumber":3})");
    EXPECT_EQ(OrderStatsBody("2018-05-01", "2018-05-31"), R"({"startTime":"2018-05-01","endTime":"2018-05-31"})");
    EXPECT_EQ(PromotionImageBody("77_12", "123456"), R"({"pid":"77_12","goodsId":"123456","multiGroup":"false"})");
    EXPECT_EQ(LoginBody("13800000456", "456"), R"({"mobile": "13800000456", "password": "456"})");
}

TEST(JinbaoWebBodies, HostileValuesStayInTheirOwnField) {
    const std::string hostile = "x\",\"password\":\"y\\\r\n&=}";
    struct Case {
        std::string body;
        std::string field;
        int members;
    };
    for (const Case& c : {Case{GoodsListBody(1, 0, hostile), "keyword", 5},
                          Case{SiteOrderListBody(hostile, "b", "c"), "startTime", 5},
                          Case{OrderStatsBody("a", hostile), "endTime", 2},
                          Case{PromotionImageBody(hostile, "1"), "pid", 3},
                          Case{LoginBody(hostile, "456"), "mobile", 2},
                          Case{LoginBody("1", hostile), "password", 2}}) {
        JsonDoc doc;
        ASSERT_TRUE(doc.Parse(c.body)) << c.body;
        EXPECT_EQ(doc.GetCount(""), c.members) << c.body;
        EXPECT_EQ(doc.GetText(c.field), hostile) << c.body;
    }
}

TEST(GoodsItem, UnitsOfTheTwoListsAndBadAmounts) {
    JsonDoc goodsList;
    ASSERT_TRUE(goodsList.Parse(R"({"result":{"goodsList":[
        {"goodsId":123456789012345678,"goodsName":"杯","goodsImageUrl":"https://i/1.png","minGroupPrice":12900,
         "couponDiscount":3000,"promotionRate":200,"soldQuantity":"5万+","couponRemainQuantity":7},
        {"goodsId":"9","minGroupPrice":"abc","couponDiscount":null,"promotionRate":[1]}]}})"));
    const auto goods = ReadGoodsItems(goodsList, "result.goodsList", MoneyUnit::Thousandth);
    ASSERT_EQ(goods.size(), 2u);
    EXPECT_EQ(goods[0].goodsId, "123456789012345678");
    EXPECT_TRUE(NearlyEqual(goods[0].PriceYuan(), 12.9));
    EXPECT_TRUE(NearlyEqual(goods[0].CouponYuan(), 3.0));
    EXPECT_TRUE(NearlyEqual(goods[0].PromotionPercent(), 20.0));
    EXPECT_EQ(goods[0].soldQuantity, "5万+");
    EXPECT_EQ(goods[1].PriceYuan(), 0.0);
    EXPECT_EQ(goods[1].CouponYuan(), 0.0);
    EXPECT_EQ(goods[1].PromotionPercent(), 0.0);

    JsonDoc hot;
    ASSERT_TRUE(hot.Parse(R"({"result":{"list":[{"goodsId":1,"minGroupPrice":1290,"couponDiscount":100}]}})"));
    const auto hotGoods = ReadGoodsItems(hot, "result.list", MoneyUnit::Fen);
    ASSERT_EQ(hotGoods.size(), 1u);
    EXPECT_TRUE(NearlyEqual(hotGoods[0].PriceYuan(), 12.9));
    EXPECT_TRUE(NearlyEqual(hotGoods[0].CouponYuan(), 1.0));

    JsonDoc notAList;
    ASSERT_TRUE(notAList.Parse(R"({"result":{"goodsList":{"a":{"goodsId":1}}}})"));
    EXPECT_TRUE(ReadGoodsItems(notAList, "result.goodsList", MoneyUnit::Thousandth).empty());
}

}  // namespace
}  // namespace kestrin::jinbao
