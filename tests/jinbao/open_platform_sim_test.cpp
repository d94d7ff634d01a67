// The open-platform goods and order clients against kestrin-sim: paging,
// filters, channels, detail, orders over several days, risk-control and token
// refusals, and one catalogue behind every method.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/clock.h"
#include "data/url_codec.h"
#include "jinbao/open_goods.h"
#include "jinbao/open_orders.h"
#include "jinbao/open_qrcode.h"
#include "jinbao/promotion.h"
#include "jinbao/router_call.h"
#include "net/http_engine.h"
#include "platform/config.h"
#include "support/sim_fixture.h"

namespace kestrin::jinbao {
namespace {

using nlohmann::json;

constexpr const char* kToken = "opsimtoken0001";
constexpr const char* kPid = "8526789_60000001";

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class OpenPlatformSimTest : public kestrin::testing::SimSuiteTest {
protected:
    void SetUp() override {
        SimSuiteTest::SetUp();
        if (HasFatalFailure()) return;
        Configure({{"openPlatform", {{"accessTokens", {kToken}}}}});
        config_ = platform::Config::Load(Sim().ConfigFile());
        net::HttpEngineOptions options;
        options.extraCaFile = config_.Get("ExtraCaFile");
        engine_ = std::make_unique<net::HttpEngine>(options);
        OpenPlatformSettings settings = OpenPlatformSettings::From(config_);
        settings.session->SetWait([](std::chrono::milliseconds, std::stop_token) { return true; });
        router_ = std::make_unique<RouterClient>(*engine_, settings, clock_);
    }

    // The router calls of one method since a journal mark.
    std::vector<json> Calls(std::string_view method, std::size_t since) {
        return Requests("type=" + std::string(method), since);
    }
    // One decoded query value of a journal entry's target.
    static std::string QueryValue(const json& entry, const std::string& key) {
        const std::string target = entry.value("path", "");
        const std::string marker = key + "=";
        for (std::size_t at = target.find('?'); at != std::string::npos; at = target.find('&', at + 1)) {
            if (target.compare(at + 1, marker.size(), marker) == 0) {
                const std::size_t end = target.find('&', at + 1);
                return UrlDecode(target.substr(at + 1 + marker.size(), end == std::string::npos
                                                                           ? std::string::npos
                                                                           : end - at - 1 - marker.size()));
            }
        }
        return "<missing>";
    }

    platform::Config config_ = platform::Config::Defaults();
    SystemClock clock_;
    std::unique_ptr<net::HttpEngine> engine_;
    std::unique_ptr<RouterClient> router_;
};

TEST_F(OpenPlatformSimTest, SearchPagesThroughOneListAndItsGoodsGetPromotionLinks) {
    Configure({{"jinbao", {{"extraGoods", 130}}}});  // category 15 (百货): 3 of the catalogue + 130
    GoodsSearchQuery query = CollectionSearch(1, 15, "");
    std::vector<OpenGoods> all;
    std::string listId, searchId;
    for (std::int64_t page = 1; page <= 4; ++page) {
        query.page = page;
        const Result<OpenGoodsPage> found = SearchGoods(*router_, kToken, query);
        ASSERT_TRUE(found) << found.outcome.Describe();
        EXPECT_EQ(found.value.total, 133);
        EXPECT_EQ(found.value.goods.size(), page < 3 ? 60u : page == 3 ? 13u : 0u) << page;
        if (page == 1) {
            listId = found.value.listId;
            searchId = found.value.searchId;
        }
        EXPECT_EQ(found.value.listId, listId);
        EXPECT_EQ(found.value.searchId, searchId);
        query.listId = found.value.listId;
        all.insert(all.end(), found.value.goods.begin(), found.value.goods.end());
    }
    std::set<std::string> signs;
    for (const OpenGoods& goods : all) {
        EXPECT_EQ(goods.optId, "15");
        EXPECT_EQ(goods.goodsId, "");  // today's platform lists signs only
        EXPECT_EQ(goods.searchId, searchId);
        signs.insert(goods.goodsSign);
    }
    EXPECT_EQ(signs.size(), 133u);
    const auto calls = Calls(kGoodsSearchMethod, 0);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(QueryValue(calls[0], "list_id"), "<missing>");
    EXPECT_EQ(QueryValue(calls[1], "list_id"), listId);
    EXPECT_EQ(QueryValue(calls[1], "opt_id"), "15");

    // A goods of page 2 gets its promotion link by the sign and search it came with.
    const OpenGoods& picked = all[70];
    const PromotionUrls urls =
        GeneratePromotionUrl(*router_, kToken, kPid, GoodsRef{"", picked.goodsSign, picked.searchId});
    ASSERT_TRUE(urls.outcome) << urls.outcome.Describe();
    EXPECT_FALSE(urls.shortUrl.empty());
    const auto link = Calls(kPromotionUrlMethod, 0);
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(QueryValue(link.back(), "search_id"), picked.searchId);
}

TEST_F(OpenPlatformSimTest, FiltersAndSortsAsAsked) {
    GoodsSearchQuery query;
    query.pageSize = 100;
    query.withCoupon = true;
    query.sortType = goods_sort::kPriceAfterCouponAscending;
    query.ranges = {{GoodsRangeField::PriceAfterCoupon, 1000, 3000}, {GoodsRangeField::PromotionRate, 250, {}}};
    const Result<OpenGoodsPage> found = SearchGoods(*router_, kToken, query);
    ASSERT_TRUE(found) << found.outcome.Describe();
    ASSERT_GE(found.value.goods.size(), 3u);
    EXPECT_EQ(found.value.total, static_cast<std::int64_t>(found.value.goods.size()));
    double last = 0;
    for (const OpenGoods& goods : found.value.goods) {
        const GoodsItem item = ToGoodsItem(goods);
        const double after = item.PriceYuan() - item.CouponYuan();
        EXPECT_TRUE(goods.hasCoupon) << goods.goodsName;
        EXPECT_GE(after, 10) << goods.goodsName;
        EXPECT_LE(after, 30) << goods.goodsName;
        EXPECT_GE(item.PromotionPercent(), 25) << goods.goodsName;
        EXPECT_GE(after, last) << goods.goodsName;
        last = after;
    }
    // A keyword narrows the same way the site's search does.
    GoodsSearchQuery keyword = CollectionSearch(1, 0, "芒果");
    const Result<OpenGoodsPage> mango = SearchGoods(*router_, kToken, keyword);
    ASSERT_TRUE(mango);
    ASSERT_EQ(mango.value.goods.size(), 1u);
    EXPECT_EQ(mango.value.goods[0].goodsName, "海南贵妃芒果 5斤装 新鲜当季水果");
    EXPECT_EQ(ToGoodsItem(mango.value.goods[0]).soldQuantity, "58000");  // sales_tip "5.8万+"
}

TEST_F(OpenPlatformSimTest, RecommendChannelsAndTheDetailNameTheSameGoods) {
    RecommendQuery hot;  // 实时热销榜, the platform's default channel
    hot.limit = 5;
    std::vector<OpenGoods> listed;
    for (hot.offset = 0; hot.offset < 15; hot.offset += hot.limit) {
        const Result<OpenGoodsPage> page = RecommendGoods(*router_, kToken, hot);
        ASSERT_TRUE(page) << page.outcome.Describe();
        EXPECT_EQ(page.value.total, 12);
        hot.listId = page.value.listId;
        listed.insert(listed.end(), page.value.goods.begin(), page.value.goods.end());
    }
    ASSERT_EQ(listed.size(), 12u);  // the catalogue's hot goods, most sold first
    for (std::size_t i = 1; i < listed.size(); ++i)
        EXPECT_GE(SalesCount(listed[i - 1].salesTip), SalesCount(listed[i].salesTip)) << i;
    // The whole channel in one go, as the site's hot list came: 5 + 5 + 2.
    RecommendQuery whole;
    whole.limit = 5;
    const std::size_t mark = JournalMark();
    const Result<OpenGoodsPage> all = RecommendAll(*router_, kToken, whole);
    ASSERT_TRUE(all) << all.outcome.Describe();
    ASSERT_EQ(all.value.goods.size(), 12u);
    EXPECT_EQ(all.value.goods[11].goodsSign, listed[11].goodsSign);
    const auto pages = Calls(kGoodsRecommendMethod, mark);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(QueryValue(pages[2], "offset"), "10");
    EXPECT_EQ(QueryValue(pages[2], "list_id"), all.value.listId);
    EXPECT_EQ(RecommendAll(*router_, kToken, whole, 7).value.goods.size(), 7u);

    // The detail of a listed goods is the same goods.
    const OpenGoods& first = listed.front();
    const Result<OpenGoods> detail = GoodsDetail(*router_, kToken, first.goodsSign, first.searchId);
    ASSERT_TRUE(detail) << detail.outcome.Describe();
    EXPECT_EQ(detail.value.goodsName, first.goodsName);
    EXPECT_EQ(detail.value.minGroupPrice, first.minGroupPrice);
    EXPECT_EQ(detail.value.searchId, first.searchId);
    EXPECT_FALSE(detail.value.galleryUrls.empty());
    // and the search finds it under the same sign.
    GoodsSearchQuery byName = CollectionSearch(1, 0, first.goodsName);
    const Result<OpenGoodsPage> searched = SearchGoods(*router_, kToken, byName);
    ASSERT_TRUE(searched);
    ASSERT_FALSE(searched.value.goods.empty());
    EXPECT_EQ(searched.value.goods[0].goodsSign, first.goodsSign);

    // Similar goods share the category; without a goods the platform refuses, in its words.
    RecommendQuery similar;
    similar.channel = RecommendChannel::Similar;
    similar.goodsSign = first.goodsSign;
    const Result<OpenGoodsPage> alike = RecommendGoods(*router_, kToken, similar);
    ASSERT_TRUE(alike) << alike.outcome.Describe();
    ASSERT_FALSE(alike.value.goods.empty());
    for (const OpenGoods& goods : alike.value.goods) {
        EXPECT_EQ(goods.optId, first.optId);
        EXPECT_NE(goods.goodsSign, first.goodsSign);
    }
    similar.goodsSign.clear();
    const Result<OpenGoodsPage> refused = RecommendGoods(*router_, kToken, similar);
    EXPECT_EQ(refused.outcome.kind, FailureKind::Refused);
    EXPECT_NE(refused.outcome.errorText.find("goods_sign_list"), std::string::npos) << refused.outcome.errorText;

    const Result<OpenGoods> unknown = GoodsDetail(*router_, kToken, "Y9nosuchgoods_J3x");
    EXPECT_EQ(unknown.outcome.kind, FailureKind::Refused);
    EXPECT_NE(unknown.outcome.errorText.find("商品不存在"), std::string::npos);
}

TEST_F(OpenPlatformSimTest, OrdersOfThreeDaysByPayTimeAndByUpdateTime) {
    const std::int64_t now = NowSeconds();
    json orders = json::array();
    for (int i = 0; i < 9; ++i) {
        orders.push_back({{"order_sn", "260101-" + std::to_string(100 + i)},
                          {"p_id", kPid},
                          {"order_status_desc", "已成团"},
                          {"order_amount", 1000 + i},
                          {"promotion_amount", 100 + i},
                          {"order_pay_time", now - 70 * 3600 + i * 8 * 3600}});
    }
    Configure({{"openPlatform", {{"orders", orders}}}});
    OpenOrderPaging paging = RangePaging();
    paging.pageSize = 2;
    const std::size_t mark = JournalMark();
    const Result<OpenOrderList> byPay = QueryOrdersByPayTime(*router_, kToken, now - 72 * 3600, now, paging);
    ASSERT_TRUE(byPay) << byPay.outcome.Describe();
    ASSERT_EQ(byPay.value.orders.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(byPay.value.orders[i].orderSn, "260101-" + std::to_string(100 + i));
    EXPECT_EQ(byPay.value.orders[4].promotionAmount, "104");
    EXPECT_FALSE(byPay.value.orders[0].goodsSign.empty());
    // 72 hours: three windows of at most a day between their ends, each paged by the iterator.
    const auto calls = Calls(kOrderRangeMethod, mark);
    EXPECT_EQ(static_cast<int>(calls.size()), byPay.value.calls);
    std::set<std::string> windows;
    int iterated = 0;
    for (const json& call : calls) {
        windows.insert(QueryValue(call, "start_time"));
        if (QueryValue(call, "last_order_id") != "<missing>") ++iterated;
    }
    EXPECT_EQ(windows.size(), 3u);
    EXPECT_GE(iterated, 3);

    paging = OpenOrderPaging();
    paging.pageSize = 2;
    const Result<OpenOrderList> byUpdate = QueryOrdersByUpdateTime(*router_, kToken, now - 72 * 3600, now, paging);
    ASSERT_TRUE(byUpdate) << byUpdate.outcome.Describe();
    ASSERT_EQ(byUpdate.value.orders.size(), 9u);
    EXPECT_EQ(byUpdate.value.orders.back().orderSn, "260101-108");

    // A cap ends the listing and says so.
    paging.maxOrders = 5;
    const Result<OpenOrderList> capped = QueryOrdersByUpdateTime(*router_, kToken, now - 72 * 3600, now, paging);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped.value.orders.size(), 5u);
    EXPECT_TRUE(capped.value.bounded);
}

TEST_F(OpenPlatformSimTest, RiskCodesAreTheirOwnOutcomeAndAreNotAskedAgain) {
    Configure({{"openPlatform", {{"riskCodes", {{std::string(kGoodsSearchMethod), 70034}}}}}});
    const std::size_t mark = JournalMark();
    const Result<OpenGoodsPage> found = SearchGoods(*router_, kToken, CollectionSearch(1, 0, "芒果"));
    EXPECT_EQ(found.outcome.kind, FailureKind::RiskControlled);
    EXPECT_NE(found.outcome.errorText.find("风控"), std::string::npos) << found.outcome.errorText;
    EXPECT_TRUE(found.value.goods.empty());
    EXPECT_EQ(Calls(kGoodsSearchMethod, mark).size(), 1u);
    // The other methods still answer.
    EXPECT_TRUE(RecommendGoods(*router_, kToken, {}));

    Configure({{"openPlatform", {{"riskCodes", json::object()},
                                 {"forcedErrors", {{{"type", std::string(kOrderRangeMethod)}, {"code", 70035}}}}}}});
    const std::int64_t now = NowSeconds();
    const Result<OpenOrderList> orders = QueryOrdersByPayTime(*router_, kToken, now - 3600, now);
    EXPECT_EQ(orders.outcome.kind, FailureKind::RiskControlled);
    EXPECT_TRUE(orders.value.orders.empty());

    // A rate limit is asked again; a method the app was not granted is refused in the platform's words.
    Configure({{"openPlatform", {{"forcedErrors", {{{"type", std::string(kGoodsDetailMethod)}, {"code", 52101}}}},
                                 {"unauthorizedMethods", {std::string(kWeAppQrCodeMethod)}}}}});
    const std::string sign = RecommendGoods(*router_, kToken, {}).value.goods.at(0).goodsSign;
    EXPECT_TRUE(GoodsDetail(*router_, kToken, sign));
    const Result<std::string> qr = WeAppQrCodeUrl(*router_, kToken, kPid, sign);
    EXPECT_EQ(qr.outcome.kind, FailureKind::Refused);
    EXPECT_NE(qr.outcome.errorText.find("没有授权"), std::string::npos) << qr.outcome.errorText;
}

TEST_F(OpenPlatformSimTest, TokenRefusalsAndTheMiniProgramCode) {
    Configure({{"openPlatform", {{"expiredTokens", {"opsimexpired"}}}}});
    EXPECT_EQ(SearchGoods(*router_, "opsimexpired", {}).outcome.kind, FailureKind::TokenExpired);
    const Result<OpenGoodsPage> unknown = SearchGoods(*router_, "opsimnosuchtoken", {});
    EXPECT_EQ(unknown.outcome.kind, FailureKind::Refused);
    EXPECT_NE(unknown.outcome.errorText.find("access_token"), std::string::npos);

    const std::string sign = RecommendGoods(*router_, kToken, {}).value.goods.at(0).goodsSign;
    const Result<std::string> qr = WeAppQrCodeUrl(*router_, kToken, kPid, sign);
    ASSERT_TRUE(qr) << qr.outcome.Describe();
    const kestrin::testing::HttpReply picture = Sim().Get(qr.value);
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.body.substr(0, 4), "\x89PNG");
    EXPECT_EQ(WeAppQrCodeUrl(*router_, kToken, "8526789_99", sign).outcome.kind, FailureKind::Refused);
}

}  // namespace
}  // namespace kestrin::jinbao
