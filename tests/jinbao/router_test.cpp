// Router calls: sign, address layout, the methods' parameters and the paging
// of the position list, over a fake gateway.
#include <gtest/gtest.h>

#include <algorithm>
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

// Settings for goods named by id, with no session set here; tests that need waits, renewals or
// remembered signs start from TodaySettings instead. The secret and client id feed the known MD5
// answer below, so changing either one breaks those expected values.
const OpenPlatformSettings kSettings{"https://gw.example:8443/api/router", "kestrinsimclient0001",
                                     "kestrinsimsecret00000000000000001", GoodsIdentity::GoodsId};

// Today's platform: goods_sign, with a session of its own per test.
OpenPlatformSettings TodaySettings() {
    OpenPlatformSettings settings = kSettings;
    settings.goodsIdentity = GoodsIdentity::GoodsSign;
    // The session is held by shared_ptr, so copies of the settings reach the same one: a test can
    // adjust gateway.settings.session and the clients built from those settings see it.
    settings.session = std::make_shared<RouterSession>();
    settings.session->SetWait([](std::chrono::milliseconds, std::stop_token) { return true; });
    return settings;
}

// The query of an address as ordered key/decoded-value pairs.
std::vector<RouterParam> QueryPairs(const std::string& address) {
    std::vector<RouterParam> pairs;
    // Splitting comes before decoding, so an encoded & or = stays inside its value:
    // order_sn=181201-1%26x%3D%22y%22 is one piece and decodes to 181201-1&x="y". Without a '?' q
    // is npos, q + 1 wraps to 0 and the whole text is read as the query.
    const std::size_t q = address.find('?');
    for (const std::string& piece : SplitText(address.substr(q + 1), "&")) {
        const std::size_t eq = piece.find('=');
        pairs.emplace_back(piece.substr(0, eq), UrlDecode(piece.substr(eq + 1)));
    }
    return pairs;
}

// Returns the first value under key. The marker text for an absent key keeps it apart from a
// parameter sent empty, which the test with an empty access_token relies on.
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
        // The seven are type, data_type, timestamp, client_id, access_token, order_sn and sign. An
        // unencoded & in the first value would give an eighth pair, a second access_token.
        ASSERT_EQ(pairs.size(), 7u) << hostile;
        EXPECT_EQ(Value(pairs, "order_sn"), hostile);
        // Dropping the trailing sign and signing the decoded rest again shows that the sign covers
        // the raw values, not their encoded form.
        std::vector<RouterParam> signedPart(pairs.begin(), pairs.end() - 1);
        EXPECT_EQ(Value(pairs, "sign"), RouterSign(kSettings.clientSecret, signedPart)) << hostile;
    }
}

// A gateway that answers from a canned function and records every address;
// each request moves the clock on, so a reused timestamp shows.
struct FakeGateway {
    // In seconds this start has 10 digits (1765700000) and in milliseconds 13, so the length of a
    // timestamp tells which unit a method sends.
    ManualClock clock = ManualClock::AtUnixMilliseconds(1765700000123);
    std::vector<std::string> addresses;
    // Gets the decoded query and returns the reply body. It has to be set before the first
    // request, since calling an empty std::function throws.
    std::function<std::string(const std::vector<RouterParam>&)> answer;
    OpenPlatformSettings settings = kSettings;

    long CountOf(std::string_view method) const {
        const std::vector<std::string> methods = Methods();
        return std::count(methods.begin(), methods.end(), std::string(method));
    }

    std::vector<std::string> Methods() const {
        std::vector<std::string> methods;
        for (const std::string& address : addresses) methods.push_back(Value(QueryPairs(address), "type"));
        return methods;
    }

    // The callback captures this, so the gateway must outlive the client and must not be moved
    // while it is in use.
    RouterClient Client() {
        return RouterClient(
            [this](const std::string& address) {
                // The address is recorded before answer runs, and the clock moves by whole
                // seconds, so a timestamp taken anew for the next request differs even at second
                // precision.
                addresses.push_back(address);
                clock.Advance(std::chrono::seconds(7));
                return answer(QueryPairs(address));
            },
            settings, clock);
    }
};

// total positions, served in pages of 100; an unpaged query gets the first 100.
std::string PositionReply(int total, int listed, const std::vector<RouterParam>& query) {
    // total is only the count the reply claims, while listed is how many positions there really
    // are, so a gateway that promises more than it lists can be played.
    const std::string pageText = Value(query, "page");
    const int page = pageText == "<missing>" ? 1 : std::stoi(pageText);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // With 120 listed, page 2 gives i = 100 to 119 and page 3 starts at 200, past the end, which
    // leaves an empty array. Index 119 becomes p_id 8526789_1119.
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
        EXPECT_EQ(refresh.outcome.errorText, "");
    }
}

// Three entries drop out: one without an underscore, one with a letter after it and one with no
// p_id. The last number is 2^53 + 1, which a double can't hold, so it survives only if read as an
// integer.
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
    // Page 2 lists just 20 of the promised 250 and page 3 is still asked for, so here a short page
    // does not end the paging.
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
    EXPECT_EQ(refresh.outcome.errorText, "请先获取授权");

    for (std::string body : {std::string(R"({"error_response":{"error_code":10019,"error_msg":"x"}})"),
                             std::string(R"({"p_id_query_response":{"total_count":0,"p_id_list":[]}})"),
                             std::string("<html>busy</html>"), std::string()}) {
        FakeGateway gateway;
        gateway.answer = [&](const auto&) { return body; };
        refresh = RefreshPromotionPositions(gateway.Client(), "tok");
        EXPECT_TRUE(refresh.positions.empty());
        EXPECT_EQ(refresh.outcome.errorText, "无推广位\r\n——————————————\r\n错误返回:" + body);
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
    PromotionUrls urls = GeneratePromotionUrl(router, "tok", "77_12", {"123456"});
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
    EXPECT_EQ(detail.outcome.serviceCode, "10000");
    EXPECT_EQ(detail.orderSn, "");
    EXPECT_EQ(detail.outcome.errorText, "参数错误：订单不存在");
    EXPECT_EQ(detail.outcome.kind, FailureKind::Refused);
    reply = R"({"order_detail_response":{"order_sn":"181201-1","order_status_desc":"已成团","promotion_amount":99}})";
    detail = QueryOrderDetail(router, "tok", "181201-1");
    EXPECT_EQ(detail.outcome.serviceCode, "");
    EXPECT_EQ(detail.promotionAmount, "99");
    EXPECT_EQ(detail.orderStatusDesc, "已成团");

    reply = R"({"order_list_get_response":{"total_count":1,"order_list":[{"order_pay_time":1543640709,
        "order_sn":"181201-123456789012345","p_id":"77_12","order_amount":990,"promotion_amount":99,
        "order_status_desc":"已支付"}]}})";
    OrderList list = QueryOrderList(router, "tok", "1543593600", "1543680000");
    query = QueryPairs(gateway.addresses.back());
    EXPECT_EQ(Value(query, "start_update_time"), "1543593600");
    EXPECT_EQ(Value(query, "end_update_time"), "1543680000");  // a whole day is one window
    ASSERT_EQ(list.orders.size(), 1u);
    EXPECT_EQ(list.totalCount, "1");
    EXPECT_EQ(list.orders[0].orderPayTime, "1543640709");
    EXPECT_EQ(list.orders[0].orderAmount, "990");

    reply = "not json";
    list = QueryOrderList(router, "tok", "1", "2");
    EXPECT_EQ(list.totalCount, "");
    EXPECT_TRUE(list.orders.empty());
    EXPECT_EQ(GeneratePromotionUrl(router, "tok", "77_12", {"1"}).shortUrl, "");
}

// A gateway of today's platform: goods found by id through the search,
// positions registered or not, links by goods_sign only.
std::string TodayReply(const std::vector<RouterParam>& query, bool registered) {
    // The search echoes the keyword in its answer, so id 123456 yields goods_sign SIGN-123456 and
    // search_id S-123456, and a test can see which search a link request drew on.
    const std::string type = Value(query, "type");
    if (type == kGoodsSearchMethod)
        return R"({"goods_search_response":{"search_id":"S-)" + Value(query, "keyword") +
               R"(","goods_list":[{"goods_sign":"SIGN-)" + Value(query, "keyword") + R"("}]}})";
    if (type == kAuthorityQueryMethod)
        return std::string(R"({"authority_query_response":{"bind":)") + (registered ? "1" : "0") + "}}";
    if (type == kRegistrationUrlMethod)
        return R"({"rp_promotion_url_generate_response":{"url_list":[{"mobile_short_url":"https://m/r/1"}]}})";
    if (type == kPromotionUrlMethod) {
        // A link request that still names goods by id is refused with 60001, whatever registered
        // says.
        if (Value(query, "goods_id_list") != "<missing>")
            return R"({"error_response":{"error_code":60001,"error_msg":"推广位未备案"}})";
        return R"({"goods_promotion_url_generate_response":{"goods_promotion_url_list":[
            {"short_url":"https://s/p","mobile_short_url":"https://s/m","we_app_info":{"page_path":"pages/x"}}]}})";
    }
    return "{}";
}

TEST(GoodsSign, ResolvedOncePerGoodsAndSentInsteadOfTheId) {
    FakeGateway gateway;
    gateway.settings = TodaySettings();
    gateway.answer = [](const auto& query) { return TodayReply(query, true); };
    const RouterClient router = gateway.Client();

    // The first link costs three requests in a fixed order: whether the position is registered,
    // which goods_sign belongs to the id, then the link itself with the sign and search_id from
    // that search.
    PromotionUrls urls = GeneratePromotionUrl(router, "tok", "77_12", {"123456"});
    ASSERT_TRUE(urls.outcome) << urls.outcome.Describe();
    EXPECT_EQ(gateway.Methods(), (std::vector<std::string>{std::string(kAuthorityQueryMethod),
                                                           std::string(kGoodsSearchMethod),
                                                           std::string(kPromotionUrlMethod)}));
    EXPECT_EQ(Value(QueryPairs(gateway.addresses[0]), "pid"), "77_12");
    EXPECT_EQ(Value(QueryPairs(gateway.addresses[1]), "keyword"), "123456");
    const auto link = QueryPairs(gateway.addresses[2]);
    EXPECT_EQ(Keys(link), (std::vector<std::string>{"type", "data_type", "timestamp", "client_id", "access_token",
                                                    "p_id", "goods_sign_list", "search_id", "generate_short_url",
                                                    "generate_we_app", "sign"}));
    EXPECT_EQ(Value(link, "goods_sign_list"), R"(["SIGN-123456"])");
    EXPECT_EQ(Value(link, "search_id"), "S-123456");
    // No weixin_short_link nor web-view link in this reply: WeChat falls back to mobile_short_url.
    EXPECT_EQ(urls.Link(true), "https://s/m");
    EXPECT_EQ(urls.Link(false), "https://s/p");
    EXPECT_EQ(urls.weAppPagePath, "pages/x");

    // The same goods again, on this position or another: no second search, no second registration check.
    GeneratePromotionUrl(router, "tok", "77_12", {"123456"});
    // The new id 654321 needs its own search, which makes two in all, while position 77_12 is
    // known to be registered and is not checked again.
    GeneratePromotionUrl(router, "tok", "77_12", {"654321"});
    EXPECT_EQ(gateway.CountOf(kGoodsSearchMethod), 2);
    EXPECT_EQ(gateway.CountOf(kAuthorityQueryMethod), 1);

    // A goods that came from the search carries its sign: nothing to resolve.
    gateway.addresses.clear();
    GeneratePromotionUrl(router, "tok", "77_12", {"9", "KNOWN", "S-9"});
    EXPECT_EQ(gateway.Methods(), (std::vector<std::string>{std::string(kPromotionUrlMethod)}));
}

TEST(PromotionLinks, TheWeChatLinkFallsBackToTheMiniProgramsSchemeOfWeAppInfo) {
    const std::string item = R"({"goods_promotion_url_generate_response":{"goods_promotion_url_list":[)";
    struct Case {
        const char* what;
        std::string entry;
        std::string wechat, plain;
    };
    const std::string weApp = R"("we_app_info":{"app_id":"wx32540bd863b27570","title":"拼多多",)"
                              R"("page_path":"package_a/welfare_coupon/welfare_coupon?goods_id=1&pid=77_12&cpsSign=CC_x"})";
    const Case cases[] = {
            {"only we_app_info", "{" + weApp + "}",
             "weixin://dl/business/?appid=wx32540bd863b27570&path=package_a%2Fwelfare_coupon%2Fwelfare_coupon"
             "&query=goods_id%3D1%26pid%3D77_12%26cpsSign%3DCC_x",
             ""},
            {"an address beside it wins", R"({"mobile_short_url":"https://s/m",)" + weApp + "}", "https://s/m",
             "https://s/m"},
            {"a page without its app", R"({"we_app_info":{"page_path":"pages/x"}})", "", ""},
            {"a page without a query", R"({"we_app_info":{"app_id":"wxA","page_path":"pages/x"}})",
             "weixin://dl/business/?appid=wxA&path=pages%2Fx", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JsonDoc reply;
        ASSERT_TRUE(reply.Parse(item + c.entry + "]}}"));
        const PromotionUrls urls = ReadPromotionUrls(reply);
        EXPECT_EQ(urls.Link(true), c.wechat);
        EXPECT_EQ(urls.Link(false), c.plain);
    }
}

TEST(Registration, AnUnregisteredPositionGetsItsLinkOnceAndNoPromotionLink) {
    FakeGateway gateway;
    gateway.settings = TodaySettings();
    bool registered = false;
    gateway.answer = [&](const auto& query) { return TodayReply(query, registered); };
    std::vector<std::string> notices;
    gateway.settings.session->SetUnregisteredNotice(
        [&](const std::string& pid, const std::string& link) { notices.push_back(pid + " " + link); });
    const RouterClient router = gateway.Client();

    PromotionUrls urls = GeneratePromotionUrl(router, "tok", "77_12", {"1"});
    // The registration check answers bind 0, so the router asks for a registration link and stops
    // before any promotion link request; the last address is therefore the registration call.
    EXPECT_EQ(urls.outcome.kind, FailureKind::NotRegistered);
    EXPECT_EQ(urls.registrationLink, "https://m/r/1");
    EXPECT_EQ(urls.Link(true), "");
    const auto rp = QueryPairs(gateway.addresses.back());
    EXPECT_EQ(Value(rp, "channel_type"), "10");
    EXPECT_EQ(Value(rp, "p_id_list"), R"(["77_12"])");
    EXPECT_EQ(gateway.CountOf(kPromotionUrlMethod), 0);

    // Told once; asked again each time, so registering takes effect at once.
    urls = GeneratePromotionUrl(router, "tok", "77_12", {"1"});
    // The session has already told about 77_12: the outcome is the same, but the link stays empty
    // and notices keeps its single entry.
    EXPECT_EQ(urls.outcome.kind, FailureKind::NotRegistered);
    EXPECT_EQ(urls.registrationLink, "");
    EXPECT_EQ(notices, (std::vector<std::string>{"77_12 https://m/r/1"}));
    registered = true;
    EXPECT_EQ(GeneratePromotionUrl(router, "tok", "77_12", {"1"}).Link(false), "https://s/p");

    // 60001 from any call is "position not registered", never an empty success.
    FakeGateway old;
    // This gateway uses the default settings, so goods_id_list is sent and the refusal comes from
    // the link request itself.
    old.answer = [](const auto& query) { return TodayReply(query, true); };
    urls = GeneratePromotionUrl(old.Client(), "tok", "77_12", {"1"});
    EXPECT_EQ(urls.outcome.kind, FailureKind::NotRegistered);
    EXPECT_EQ(urls.outcome.Describe(), "position not registered: 推广位未备案");
}

TEST(RouterRetries, RateLimitsWaitAndRetryBoundedAndAnExpiredTokenRenewsOnce) {
    FakeGateway gateway;
    gateway.settings = TodaySettings();
    std::vector<std::chrono::milliseconds> waits;
    gateway.settings.session->SetWait([&](std::chrono::milliseconds delay, std::stop_token) {
        waits.push_back(delay);
        return true;
    });
    int limited = 2;
    gateway.answer = [&](const auto&) -> std::string {
        if (limited-- > 0) return R"({"error_response":{"error_code":52101,"error_msg":"限流"}})";
        return R"({"order_detail_response":{"order_sn":"1"}})";
    };
    const RouterClient router = gateway.Client();
    OrderDetail detail = QueryOrderDetail(router, "tok", "1");
    EXPECT_TRUE(detail.outcome) << detail.outcome.Describe();
    EXPECT_EQ(detail.orderSn, "1");
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000),
                                                             std::chrono::milliseconds(4000)}));
    // Each retry takes a fresh timestamp.
    EXPECT_NE(Value(QueryPairs(gateway.addresses[0]), "timestamp"), Value(QueryPairs(gateway.addresses[1]), "timestamp"));

    limited = 100;
    gateway.addresses.clear();
    detail = QueryOrderDetail(router, "tok", "1");
    EXPECT_EQ(detail.outcome.kind, FailureKind::RateLimited);
    EXPECT_EQ(gateway.addresses.size(), 1u + kRateLimitRetries);

    // 10019: one renewal, then the same call with the new token.
    FakeGateway expiring;
    expiring.settings = TodaySettings();
    std::string current = "old";
    int renewals = 0;
    expiring.settings.session->SetRenewal(
        [&](const std::string& expired, std::stop_token) {
            EXPECT_EQ(expired, "old");
            ++renewals;
            current = "new";
            return true;
        },
        [&] { return current; });
    expiring.answer = [](const auto& query) -> std::string {
        if (Value(query, "access_token") != "new")
            return R"({"error_response":{"error_code":10019,"error_msg":"access_token已过期"}})";
        return R"({"order_detail_response":{"order_sn":"2"}})";
    };
    EXPECT_EQ(QueryOrderDetail(expiring.Client(), "old", "2").orderSn, "2");
    EXPECT_EQ(renewals, 1);
    EXPECT_EQ(expiring.addresses.size(), 2u);

    // A renewal that fails leaves the call reporting "token expired" after one try.
    current = "old";
    expiring.settings.session->SetRenewal([&](const std::string&, std::stop_token) { return false; },
                                          [&] { return current; });
    expiring.addresses.clear();
    EXPECT_EQ(QueryOrderDetail(expiring.Client(), "old", "2").outcome.kind, FailureKind::TokenExpired);
    EXPECT_EQ(expiring.addresses.size(), 1u);

    // A call that set out with the old token while another renewed it: the
    // platform no longer knows the old one; asked again, once, with the new.
    current = "new";
    renewals = 0;
    expiring.answer = [](const auto& query) -> std::string {
        if (Value(query, "access_token") != "new")
            return R"({"error_response":{"error_code":20032,"error_msg":"access_token不存在"}})";
        return R"({"order_detail_response":{"order_sn":"3"}})";
    };
    expiring.addresses.clear();
    EXPECT_EQ(QueryOrderDetail(expiring.Client(), "old", "3").orderSn, "3");
    EXPECT_EQ(renewals, 0);
    EXPECT_EQ(expiring.addresses.size(), 2u);
    // With the token unchanged the refusal stands after one try.
    expiring.addresses.clear();
    current = "old";
    EXPECT_EQ(QueryOrderDetail(expiring.Client(), "old", "3").outcome.kind, FailureKind::Refused);
    EXPECT_EQ(expiring.addresses.size(), 1u);
}

TEST(OrderListPaging, DayWindowsPagedUntilAShortPageWithABound) {
    // 3 days; 250 orders updated per window: pages of 100, 100, 50.
    FakeGateway gateway;
    gateway.answer = [](const auto& query) {
        // std::stoi throws when page is absent, so each order list request must carry one, the
        // first included, unlike the position query.
        const int page = std::stoi(Value(query, "page"));
        // Pages 1 and 2 are full and page 3 lists 50, which ends the window: 250 orders in three
        // requests.
        const int listed = page < 3 ? 100 : 50;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (int i = 0; i < listed; ++i)
            list.push_back({{"order_sn", Value(query, "start_update_time") + "-" + std::to_string(page) + "-" +
                                             std::to_string(i)}});
        nlohmann::ordered_json reply;
        reply["order_list_get_response"] = {{"total_count", 250}, {"order_list", list}};
        return reply.dump();
    };
    const long long start = 1543593600;
    const long long end = start + 3 * 86400;
    OrderList list = QueryOrderList(gateway.Client(), "tok", std::to_string(start), std::to_string(end));
    EXPECT_TRUE(list.outcome);
    EXPECT_FALSE(list.bounded);
    EXPECT_EQ(list.orders.size(), 3u * 250u);
    ASSERT_EQ(gateway.addresses.size(), 3u * 3u);
    // Windows of at most a day cover the range without gap or overlap, each paged 1, 2, 3.
    long long expectedFrom = start;
    // Both ends of a window are inclusive, so the next one starts at to + 1. If the first two take
    // their full width, the windows begin at start, start + 86401 and start + 172802, and the last
    // reaches end after 86398 seconds.
    for (std::size_t i = 0; i < gateway.addresses.size(); ++i) {
        const auto query = QueryPairs(gateway.addresses[i]);
        const long long from = std::stoll(Value(query, "start_update_time"));
        const long long to = std::stoll(Value(query, "end_update_time"));
        EXPECT_EQ(from, expectedFrom) << i;
        EXPECT_LE(to - from, 86400) << i;
        EXPECT_EQ(Value(query, "page"), std::to_string(i % 3 + 1));
        EXPECT_EQ(Value(query, "page_size"), "100");
        if (i % 3 == 2) expectedFrom = to + 1;
    }
    EXPECT_EQ(expectedFrom, end + 1);

    OrderPaging small;
    // The first window gives 250 orders, pages 1 and 2 of the second bring 450, and the list is
    // cut to 420. bounded marks the cut, and totalCount then reports the orders kept.
    small.maxOrders = 420;
    gateway.addresses.clear();
    list = QueryOrderList(gateway.Client(), "tok", std::to_string(start), std::to_string(end), small);
    EXPECT_TRUE(list.bounded);
    EXPECT_EQ(list.orders.size(), 420u);
    EXPECT_EQ(list.totalCount, "420");

    // A failure part-way gives no list at all, with the reason.
    int calls = 0;
    // The first request lists one order and the second is refused. That order must not pass for a
    // complete result, so totalCount is empty and the outcome carries the refusal.
    gateway.answer = [&](const auto& query) -> std::string {
        if (++calls == 2) return R"({"error_response":{"error_code":10000,"error_msg":"参数错误"}})";
        return R"({"order_list_get_response":{"total_count":100,"order_list":[)" +
               std::string(Value(query, "page") == "1" ? R"({"order_sn":"a"})" : "") + "]}}";
    };
    list = QueryOrderList(gateway.Client(), "tok", std::to_string(start), std::to_string(end));
    EXPECT_EQ(list.totalCount, "");
    EXPECT_EQ(list.outcome.kind, FailureKind::Refused);
}

}  // namespace
}  // namespace kestrin::jinbao
