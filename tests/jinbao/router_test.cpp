// Router calls: sign, address layout, the methods' parameters and the paging
// of the position list, over a fake gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "data/clock.h"
#include "data/json_doc.h"
#include "data/text.h"
#include "data/url_codec.h"
#include "jinbao/orders.h"
#include "jinbao/positions.h"
#include "jinbao/promotion.h"
#include "jinbao/router_call.h"
#include "jinbao/sign.h"

namespace kestrin::jinbao {
namespace {

const OpenPlatformSettings kSettings{"https://gw.example:8443/api/router", "kestrinsimclient0001",
                                     "kestrinsimsecret00000000000000001"};

// The query of an address as ordered key/decoded-value pairs.
std::vector<RouterParam> QueryPairs(const std::string& address) {
    std::vector<RouterParam> pairs;
    const std::size_t q = address.find('?');
    for (const std::string& piece : SplitText(address.substr(q + 1), "&")) {
        const std::size_t eq = piece.find('=');
        pairs.emplace_back(piece.substr(0, eq), UrlDecode(piece.substr(eq + 1)));
    }
    return pairs;
}

std::string Value(const std::vector<RouterParam>& pairs, const std::string& key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return "<missing>";
}

std::vector<std::string> Keys(const std::vector<RouterParam>& pairs) {
    std::vector<std::string> keys;
    for (const auto& pair : pairs) keys.push_back(pair.first);
    return keys;
}

TEST(RouterSign, KnownAnswerOverRawValuesSortedByKey) {
    // Computed independently (MD5 of secret + sorted key/value pairs + secret).
    std::vector<RouterParam> params{{"type", "pdd.ddk.oauth.order.detail.get"}, {"data_type", "JSON"},
                                    {"timestamp", "1543640709"},            {"client_id", "kestrinsimclient0001"},
                                    {"access_token", "tok"},                {"order_sn", "181201-1&x=\"y\""}};
    EXPECT_EQ(RouterSign(kSettings.clientSecret, params), "2B1893663AA4CDC5F7D78DCF750467E8");
}

TEST(RouterAddress, LayoutInOrderWithEncodedValuesAndRawSign) {
    RouterRequest request{std::string(kOrderDetailMethod), "1543640709", std::nullopt,
                          {{"order_sn", "181201-1&x=\"y\""}}};
    const std::string address = RouterAddress(kSettings, "tok", request);
    EXPECT_EQ(address,
              "https://gw.example:8443/api/router?type=pdd.ddk.oauth.order.detail.get&data_type=JSON"
              "&timestamp=1543640709&client_id=kestrinsimclient0001&access_token=tok"
              "&order_sn=181201-1%26x%3D%22y%22&sign=2B1893663AA4CDC5F7D78DCF750467E8");
    EXPECT_EQ(address.find(kSettings.clientSecret), std::string::npos);

    request.page = 2;
    EXPECT_EQ(Keys(QueryPairs(RouterAddress(kSettings, "tok", request))),
              (std::vector<std::string>{"type", "data_type", "page", "timestamp", "client_id", "access_token",
                                        "order_sn", "sign"}));
}

TEST(RouterAddress, HostileValuesNeverAddParameters) {
    for (std::string hostile : {"1&access_token=x", "a=b", "line\r\nbreak", "back\\slash\"", "#frag", "+ %20"}) {
        RouterRequest request{std::string(kOrderDetailMethod), "1543640709", std::nullopt, {{"order_sn", hostile}}};
        const auto pairs = QueryPairs(RouterAddress(kSettings, "tok", request));
        ASSERT_EQ(pairs.size(), 7u) << hostile;
        EXPECT_EQ(Value(pairs, "order_sn"), hostile);
        std::vector<RouterParam> signedPart(pairs.begin(), pairs.end() - 1);
        EXPECT_EQ(Value(pairs, "sign"), RouterSign(kSettings.clientSecret, signedPart)) << hostile;
    }
}

// A gateway that answers from a canned function and records every address;
// each request moves the clock on, so a reused timestamp shows.
struct FakeGateway {
    ManualClock clock = ManualClock::AtUnixMilliseconds(1765700000123);
    std::vector<std::string> addresses;
    std::function<std::string(const std::vector<RouterParam>&)> answer;

    RouterClient Client() {
        return RouterClient(
            [this](const std::string& address) {
                addresses.push_back(address);
                clock.Advance(std::chrono::seconds(7));
                return answer(QueryPairs(address));
            },
            kSettings, clock);
    }
};

// total positions, served in pages of 100; an unpaged query gets the first 100.
std::string PositionReply(int total, int listed, const std::vector<RouterParam>& query) {
    const std::string pageText = Value(query, "page");
    const int page = pageText == "<missing>" ? 1 : std::stoi(pageText);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = (page - 1) * 100; i < std::min(listed, page * 100); ++i)
        list.push_back({{"p_id", "8526789_" + std::to_string(1000 + i)}, {"pid_name", "位" + std::to_string(i)}});
    nlohmann::ordered_json reply;
    reply["p_id_query_response"] = {{"p_id_list", list}, {"total_count", total}};
    return reply.dump();
}

TEST(RefreshPromotionPositions, PagesBy100WithOneTimestamp) {
    struct Case {
        int total;
        std::vector<std::string> pages;  // page parameter of each request ("" unpaged)
        std::size_t positions;
    };
    for (const Case& c : {Case{100, {""}, 100}, Case{150, {"", "1", "2"}, 150},
                          Case{200, {"", "1", "2", "3"}, 200}}) {
        FakeGateway gateway;
        gateway.answer = [&](const auto& query) { return PositionReply(c.total, c.total, query); };
        const PositionRefresh refresh = RefreshPromotionPositions(gateway.Client(), "tok");

        ASSERT_EQ(gateway.addresses.size(), c.pages.size()) << c.total;
        std::string timestamp;
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            const auto query = QueryPairs(gateway.addresses[i]);
            EXPECT_EQ(Value(query, "page"), c.pages[i].empty() ? "<missing>" : c.pages[i]);
            EXPECT_EQ(Value(query, "type"), kPidQueryMethod);
            if (i == 0) timestamp = Value(query, "timestamp");
            EXPECT_EQ(Value(query, "timestamp"), timestamp) << "request " << i;
        }
        EXPECT_EQ(timestamp.size(), 10u);
        ASSERT_EQ(refresh.positions.size(), c.positions) << c.total;
        EXPECT_EQ(refresh.positions.back(), (PromotionPosition{"位" + std::to_string(c.total - 1), 1000 + c.total - 1}));
        EXPECT_EQ(refresh.pidPrefix, "8526789");
        EXPECT_EQ(refresh.message, "");
    }
}

TEST(RefreshPromotionPositions, ShortListsAndBadIdsAreSkipped) {
    FakeGateway gateway;
    gateway.answer = [](const auto&) {
        return R"({"p_id_query_response":{"total_count":5,"p_id_list":[
            {"p_id":"nounderscore","pid_name":"坏"},{"p_id":"77_12","pid_name":"甲"},
            {"p_id":"77_x","pid_name":"坏2"},{"pid_name":"无id"},{"p_id":"77_9007199254740993","pid_name":"乙"}]}})";
    };
    const PositionRefresh refresh = RefreshPromotionPositions(gateway.Client(), "tok");
    EXPECT_EQ(refresh.positions,
              (std::vector<PromotionPosition>{{"甲", 12}, {"乙", 9007199254740993LL}}));
    EXPECT_EQ(refresh.pidPrefix, "77");

    // Fewer listed than total_count across pages: what is there, and paging ends.
    FakeGateway paged;
    paged.answer = [](const auto& query) { return PositionReply(250, 120, query); };
    EXPECT_EQ(RefreshPromotionPositions(paged.Client(), "tok").positions.size(), 120u);
    EXPECT_EQ(paged.addresses.size(), 4u);  // unpaged, 1, 2, and the empty 3 ends it
}

TEST(RefreshPromotionPositions, MessagesForNoTokenNoPositionsAndAbsurdTotals) {
    FakeGateway noToken;
    noToken.answer = [](const auto& query) { return PositionReply(3, 3, query); };
    PositionRefresh refresh = RefreshPromotionPositions(noToken.Client(), "");
    EXPECT_EQ(noToken.addresses.size(), 1u);  // still asked, with an empty token
    EXPECT_EQ(Value(QueryPairs(noToken.addresses[0]), "access_token"), "");
    EXPECT_TRUE(refresh.positions.empty());
    EXPECT_EQ(refresh.message, "请先获取授权");

    for (std::string body : {std::string(R"({"error_response":{"error_code":10019,"error_msg":"x"}})"),
                             std::string(R"({"p_id_query_response":{"total_count":0,"p_id_list":[]}})"),
                             std::string("<html>busy</html>"), std::string()}) {
        FakeGateway gateway;
        gateway.answer = [&](const auto&) { return body; };
        refresh = RefreshPromotionPositions(gateway.Client(), "tok");
        EXPECT_TRUE(refresh.positions.empty());
        EXPECT_EQ(refresh.message, "无推广位\r\n——————————————\r\n错误返回:" + body);
    }

    // A made-up total_count ends at the first page that lists nothing.
    FakeGateway absurd;
    absurd.answer = [&](const auto& query) {
        return Value(query, "page") == "<missing>" ? std::string(R"({"p_id_query_response":{"total_count":1e15}})")
                                                   : std::string("{}");
    };
    EXPECT_TRUE(RefreshPromotionPositions(absurd.Client(), "tok").positions.empty());
    EXPECT_EQ(absurd.addresses.size(), 2u);
}

TEST(RouterMethods, OwnParametersTimestampsAndReplies) {
    FakeGateway gateway;
    std::string reply;
    gateway.answer = [&](const auto&) { return reply; };
    RouterClient router = gateway.Client();

    reply = R"({"goods_promotion_url_generate_response":{"goods_promotion_url_list":[
        {"short_url":"https://s/p","we_app_web_view_short_url":"https://s/w"}]}})";
    PromotionUrls urls = GeneratePromotionUrl(router, "tok", "77_12", "123456");
    EXPECT_EQ(urls.shortUrl, "https://s/p");
    EXPECT_EQ(urls.weAppWebViewShortUrl, "https://s/w");
    auto query = QueryPairs(gateway.addresses.back());
    EXPECT_EQ(Keys(query), (std::vector<std::string>{"type", "data_type", "timestamp", "client_id", "access_token",
                                                     "p_id", "goods_id_list", "sign"}));
    EXPECT_EQ(Value(query, "timestamp").size(), 13u);
    EXPECT_EQ(Value(query, "p_id"), "77_12");
    EXPECT_EQ(Value(query, "goods_id_list"), "[123456]");

    reply = R"({"cms_promotion_url_generate_response":{"url_list":[{"sign":"77_12_abc"}]}})";
    EXPECT_EQ(GenerateCmsSign(router, "tok", "77_12").sign, "77_12_abc");
    query = QueryPairs(gateway.addresses.back());
    EXPECT_EQ(Value(query, "p_id_list"), R"(["77_12"])");
    EXPECT_EQ(Value(query, "timestamp").size(), 10u);

    reply = R"({"error_response":{"error_code":10000,"error_msg":"参数错误","sub_msg":"订单不存在"}})";
    OrderDetail detail = QueryOrderDetail(router, "tok", "181201-1");
    EXPECT_EQ(detail.errorCode, "10000");
    EXPECT_EQ(detail.orderSn, "");
    EXPECT_EQ(detail.errorText, "参数错误：订单不存在");
    reply = R"({"order_detail_response":{"order_sn":"181201-1","order_status_desc":"已成团","promotion_amount":99}})";
    detail = QueryOrderDetail(router, "tok", "181201-1");
    EXPECT_EQ(detail.errorCode, "");
    EXPECT_EQ(detail.promotionAmount, "99");
    EXPECT_EQ(detail.orderStatusDesc, "已成团");

    reply = R"({"order_list_get_response":{"total_count":1,"order_list":[{"order_pay_time":1543640709,
        "order_sn":"181201-123456789012345","p_id":"77_12","order_amount":990,"promotion_amount":99,
        "order_status_desc":"已支付"}]}})";
    OrderList list = QueryOrderList(router, "tok", "1543593600", "1543680000");
    query = QueryPairs(gateway.addresses.back());
    EXPECT_EQ(Value(query, "start_update_time"), "1543593600");
    EXPECT_EQ(Value(query, "end_update_time"), "1543680000");
    ASSERT_EQ(list.orders.size(), 1u);
    EXPECT_EQ(list.totalCount, "1");
    EXPECT_EQ(list.orders[0].orderPayTime, "1543640709");
    EXPECT_EQ(list.orders[0].orderAmount, "990");

    reply = "not json";
    list = QueryOrderList(router, "tok", "1", "2");
    EXPECT_EQ(list.totalCount, "");
    EXPECT_TRUE(list.orders.empty());
    EXPECT_EQ(GeneratePromotionUrl(router, "tok", "77_12", "1").shortUrl, "");
}

}  // namespace
}  // namespace kestrin::jinbao
