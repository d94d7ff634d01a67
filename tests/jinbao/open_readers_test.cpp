// The open-platform goods and order readers on replies shaped as the
// platform's SDKs describe them (field names, nesting, units), the request
// builders, and the reading of error replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/json_doc.h"
#include "jinbao/open_goods.h"
#include "jinbao/open_orders.h"
#include "jinbao/open_qrcode.h"
#include "jinbao/open_reply.h"
#include "jinbao/router_call.h"

namespace kestrin::jinbao {
namespace {

JsonDoc Parse(const std::string& text) {
    JsonDoc doc;
    EXPECT_TRUE(doc.Parse(text)) << text;
    return doc;
}

RouterReply Reply(const std::string& body) {
    RouterReply reply;
    reply.body = body;
    reply.doc.Parse(body);
    reply.outcome = RouterOutcome(reply.body, reply.doc);
    return reply;
}

// goods_search_response as the SDKs list it: goods_list, list_id, search_id,
// total_count; the first goods from a published reply (goods_id alongside
// goods_sign, no coupon), the second with a coupon and only its sign.
constexpr const char* kSearchReply = R"({"goods_search_response":{"goods_list":[
{"activity_tags":[],"brand_name":"Lolita/洛丽塔","cat_ids":[20645,20656,20657],"category_id":20494,
 "category_name":"女装","coupon_discount":0,"coupon_end_time":0,"coupon_min_order_amount":0,
 "coupon_remain_quantity":0,"coupon_start_time":0,"coupon_total_quantity":0,"desc_txt":"高",
 "goods_desc":"原创正版lolita裙 天使颂歌 秋冬反光长袖op洛丽塔学生日常连衣裙","goods_id":230771109160,
 "goods_image_url":"https://t00img.yangkeduo.com/goods/images/2021-04-01/99611578-7055-4acc-ae08-1d3692c09bd1.jpeg",
 "goods_name":"原创正版lolita裙 天使颂歌 秋冬反光长袖op洛丽塔学生日常连衣裙",
 "goods_sign":"Y9j2l9FJU7xJ9NdBwfDZHbDz-mXqPDD8_JQCXKs7UBv",
 "goods_thumbnail_url":"https://t00img.yangkeduo.com/goods/images/2021-04-01/7b552e6be92904c6232380f724f56aa7.jpeg",
 "has_coupon":false,"has_mall_coupon":false,"lgst_txt":"高","mall_cps":1,"mall_id":582751402,
 "mall_name":"滚滚小哈狗","merchant_type":1,"min_group_price":65800,"min_normal_price":72380,
 "only_scene_auth":true,"opt_id":14,"opt_ids":[14],"opt_name":"女装","promotion_rate":200,"sales_tip":"2315"},
{"goods_sign":"c9r2omogKFFAc7WBwvbZU1ikIb16_J3CTa8HNN","goods_name":"纯棉四件套","goods_image_url":"https://img/b.jpeg",
 "has_coupon":true,"coupon_discount":3000,"coupon_min_order_amount":10000,"coupon_remain_quantity":300,
 "coupon_total_quantity":1000,"coupon_start_time":1609430400,"coupon_end_time":1610035199,
 "min_group_price":12990,"min_normal_price":15990,"promotion_rate":450,"sales_tip":"5.8万+",
 "mall_name":"家纺之家","opt_id":818,"opt_name":"家纺","search_id":"own-search"}],
"list_id":"L1st","search_id":"20210101SEARCH","total_count":3512,"request_id":"16093"}})";

TEST(OpenGoodsReader, SearchReplyKeepsSignsSearchIdsAndPlatformUnits) {
    const OpenGoodsPage page = ReadGoodsSearch(Parse(kSearchReply));
    ASSERT_EQ(page.goods.size(), 2u);
    EXPECT_EQ(page.listId, "L1st");
    EXPECT_EQ(page.searchId, "20210101SEARCH");
    EXPECT_EQ(page.total, 3512);

    const OpenGoods& dress = page.goods[0];
    EXPECT_EQ(dress.goodsSign, "Y9j2l9FJU7xJ9NdBwfDZHbDz-mXqPDD8_JQCXKs7UBv");
    EXPECT_EQ(dress.goodsId, "230771109160");
    EXPECT_EQ(dress.searchId, "20210101SEARCH");  // the list's, having none of its own
    EXPECT_FALSE(dress.hasCoupon);
    EXPECT_EQ(dress.minGroupPrice, "65800");
    EXPECT_EQ(dress.optId, "14");

    const OpenGoods& sheets = page.goods[1];
    EXPECT_EQ(sheets.goodsId, "");
    EXPECT_EQ(sheets.searchId, "own-search");
    EXPECT_TRUE(sheets.hasCoupon);
    EXPECT_EQ(sheets.couponDiscount, "3000");
    EXPECT_EQ(sheets.couponEndTime, "1610035199");
}

TEST(OpenGoodsReader, GoodsItemMappingSpeaksFenAndTheSitesNoCouponZero) {
    const OpenGoodsPage page = ReadGoodsSearch(Parse(kSearchReply));
    const GoodsItem dress = ToGoodsItem(page.goods[0]);
    EXPECT_EQ(dress.unit, MoneyUnit::Fen);
    EXPECT_EQ(dress.goodsId, "230771109160");
    EXPECT_DOUBLE_EQ(dress.PriceYuan(), 658);
    EXPECT_EQ(dress.couponDiscount, "0");
    EXPECT_EQ(dress.couponRemainQuantity, "0");
    EXPECT_DOUBLE_EQ(dress.PromotionPercent(), 20);
    EXPECT_EQ(dress.soldQuantity, "2315");
    EXPECT_EQ(dress.goodsImageUrl, page.goods[0].goodsImageUrl);

    const GoodsItem sheets = ToGoodsItem(page.goods[1]);
    EXPECT_DOUBLE_EQ(sheets.PriceYuan(), 129.9);
    EXPECT_DOUBLE_EQ(sheets.CouponYuan(), 30);
    EXPECT_DOUBLE_EQ(sheets.PromotionPercent(), 45);
    EXPECT_EQ(sheets.soldQuantity, "58000");
    EXPECT_EQ(sheets.couponRemainQuantity, "300");
    EXPECT_EQ(sheets.goodsId, "");  // today's platform: the sign alone names it

    // A coupon amount without has_coupon is no coupon, as the site's 0 is.
    OpenGoods stale = page.goods[1];
    stale.hasCoupon = false;
    EXPECT_EQ(ToGoodsItem(stale).couponDiscount, "0");
}

TEST(OpenGoodsReader, SalesTipTexts) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"8760", 8760}, {"5.8万+", 58000}, {"10万+", 100000}, {"1.2亿", 120000000}, {"", 0}, {"已售", 0}};
    for (const auto& [tip, count] : cases) EXPECT_EQ(SalesCount(tip), count) << tip;
}

TEST(OpenGoodsReader, RecommendAndDetailReplies) {
    // goods_basic_detail_response: list, list_id, search_id, total.
    const OpenGoodsPage hot = ReadGoodsRecommend(Parse(R"({"goods_basic_detail_response":{"list":[
        {"goods_sign":"S1","goods_name":"芒果","min_group_price":1290,"coupon_discount":300,"has_coupon":true,
         "promotion_rate":300,"sales_tip":"23万+","qr_code_image_url":"https://img/qr.png","share_desc":""}],
        "list_id":"R1","search_id":"RS","total":707}})"));
    ASSERT_EQ(hot.goods.size(), 1u);
    EXPECT_EQ(hot.total, 707);
    EXPECT_EQ(hot.goods[0].searchId, "RS");
    EXPECT_EQ(ToGoodsItem(hot.goods[0]).soldQuantity, "230000");

    // A total beyond any count, or none that is a count, is held or unknown.
    const std::pair<const char*, std::int64_t> totals[] = {
        {"70444444444444444444444444447", INT64_MAX}, {"\"-5\"", -1}, {"\"1e400\"", INT64_MAX}};
    for (const auto& [total, read] : totals)
        EXPECT_EQ(ReadGoodsRecommend(Parse(std::string(R"({"goods_basic_detail_response":{"list":[],"total":)") +
                                           total + "}}"))
                          .total,
                  read)
                << total;

    // goods_detail_response.goods_details[0], with its gallery.
    const auto detail = ReadGoodsDetail(Parse(R"({"goods_detail_response":{"goods_details":[
        {"goods_sign":"S1","goods_name":"芒果","goods_gallery_urls":["https://img/1.jpeg","https://img/2.jpeg"],
         "video_urls":[],"min_group_price":1290}]}})"));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->galleryUrls, (std::vector<std::string>{"https://img/1.jpeg", "https://img/2.jpeg"}));
    EXPECT_FALSE(ReadGoodsDetail(Parse(R"({"goods_detail_response":{"goods_details":[]}})")));
    EXPECT_EQ(ReadWeAppQrCodeUrl(Parse(R"({"weapp_qrcode_generate_response":{"url":"https://img/q.png"}})")),
              "https://img/q.png");
}

TEST(OpenOrderReader, RangeReplyWithItsIterator) {
    const JsonDoc doc = Parse(R"({"order_list_get_response":{"last_order_id":"bGFzdA==","order_list":[
        {"order_sn":"201201-512345678901234","goods_id":230771109160,"goods_sign":"Y9j2_J3",
         "goods_name":"连衣裙","goods_quantity":1,"goods_price":65800,"order_amount":62800,
         "promotion_amount":12560,"promotion_rate":200,"order_status":1,"order_status_desc":"已成团",
         "order_create_time":1606795200,"order_pay_time":1606795230,"order_modify_at":1606795830,
         "p_id":"8526789_60000001","custom_parameters":"{\"uid\":\"1\"}","cpa_new":0,"type":0}]}})");
    const std::vector<OpenOrder> orders = ReadOpenOrders(doc);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].orderSn, "201201-512345678901234");
    EXPECT_EQ(orders[0].goodsId, "230771109160");
    EXPECT_EQ(orders[0].promotionAmount, "12560");
    EXPECT_EQ(orders[0].orderStatus, "1");
    EXPECT_EQ(orders[0].orderPayTime, "1606795230");
    EXPECT_EQ(orders[0].customParameters, "{\"uid\":\"1\"}");
    EXPECT_EQ(ReadLastOrderId(doc), "bGFzdA==");
}

TEST(OpenPlatformOutcome, RiskCodesApartFromRateLimitsAndRefusals) {
    const auto error = [](const std::string& code, const std::string& subCode) {
        return Reply(R"({"error_response":{"error_code":)" + code + R"(,"error_msg":"平台的话","sub_code":)" + subCode +
                     R"(,"sub_msg":"细节","request_id":"1"}})");
    };
    struct Case {
        std::string code, subCode;
        FailureKind kind;
    };
    const Case cases[] = {{"70034", "\"70034\"", FailureKind::RiskControlled},
                          {"70035", "null", FailureKind::RiskControlled},
                          {"50000", "\"70035\"", FailureKind::RiskControlled},
                          {"52101", "\"52101\"", FailureKind::RateLimited},
                          {"10019", "null", FailureKind::TokenExpired},
                          {"20031", "\"20031\"", FailureKind::Refused},
                          {"10000", "\"10000\"", FailureKind::Refused}};
    for (const Case& c : cases) {
        const Outcome outcome = OpenPlatformOutcome(error(c.code, c.subCode));
        EXPECT_EQ(outcome.kind, c.kind) << c.code;
        EXPECT_EQ(outcome.errorText, "平台的话：细节") << c.code;
    }
    EXPECT_EQ(ExpectResponse(Reply(R"({"goods_search_response":{}})"), "goods_search_response").kind,
              FailureKind::None);
    const Outcome cut = ExpectResponse(Reply(R"({"something_else":{}})"), "goods_search_response");
    EXPECT_EQ(cut.kind, FailureKind::BadReply);
    EXPECT_NE(cut.errorText.find("goods_search_response"), std::string::npos);
}

TEST(OpenGoodsRequest, SearchParametersInOrderWithQuotedValues) {
    OpenPlatformSettings settings;
    settings.customParameters = R"({"uid":"kestrin"})";
    GoodsSearchQuery query = CollectionSearch(2, 13, "芒果 \"大\"");
    query.withCoupon = true;
    query.sortType = goods_sort::kPriceAfterCouponAscending;
    query.ranges = {{GoodsRangeField::PriceAfterCoupon, 100, 1500}, {GoodsRangeField::PromotionRate, 200, {}}};
    query.listId = "L1st";
    query.goodsSigns = {"a\"b"};
    const std::vector<RouterParam> expected{{"keyword", "芒果 \"大\""},
                                            {"opt_id", "13"},
                                            {"page", "2"},
                                            {"page_size", "60"},
                                            {"sort_type", "9"},
                                            {"with_coupon", "true"},
                                            {"range_list",
                                             R"([{"range_id":1,"range_from":100,"range_to":1500},)"
                                             R"({"range_id":2,"range_from":200}])"},
                                            {"goods_sign_list", R"(["a\"b"])"},
                                            {"list_id", "L1st"},
                                            {"custom_parameters", R"({"uid":"kestrin"})"}};
    EXPECT_EQ(GoodsSearchParams(settings, query), expected);

    // The collection page's "精选"/"全部" (0) and an empty keyword send neither.
    const auto plain = GoodsSearchParams({}, CollectionSearch(1, 0, ""));
    EXPECT_EQ(plain, (std::vector<RouterParam>{{"page", "1"}, {"page_size", "60"}, {"sort_type", "0"}}));
}

TEST(OpenGoodsRequest, RecommendDetailQrCodeAndRangeParameters) {
    RecommendQuery similar;
    similar.channel = RecommendChannel::Similar;
    similar.goodsSign = "S1";
    similar.limit = 10;
    similar.offset = 20;
    EXPECT_EQ(RecommendParams({}, similar),
              (std::vector<RouterParam>{{"channel_type", "3"}, {"limit", "10"}, {"offset", "20"},
                                        {"goods_sign_list", "[\"S1\"]"}}));
    EXPECT_EQ(GoodsDetailParams({}, "S1", "SEARCH", "8526789_1"),
              (std::vector<RouterParam>{{"goods_sign", "S1"}, {"search_id", "SEARCH"}, {"pid", "8526789_1"}}));
    EXPECT_EQ(WeAppQrCodeParams({}, "8526789_1", "S1"),
              (std::vector<RouterParam>{{"p_id", "8526789_1"}, {"goods_sign_list", "[\"S1\"]"}}));
    // China time whatever the machine's zone: 1543640709 is 2018-12-01 13:05:09 in UTC+8.
    EXPECT_EQ(ChinaTimeText(1543640709), "2018-12-01 13:05:09");
    EXPECT_EQ(ChinaTimeText(1543593600), "2018-12-01 00:00:00");
    EXPECT_EQ(OrderRangeParams(1543593600, 1543679999, 300, "next"),
              (std::vector<RouterParam>{{"start_time", "2018-12-01 00:00:00"},
                                        {"end_time", "2018-12-01 23:59:59"},
                                        {"page_size", "300"},
                                        {"last_order_id", "next"}}));
}

}  // namespace
}  // namespace kestrin::jinbao
