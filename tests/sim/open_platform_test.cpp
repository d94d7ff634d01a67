// The simulated open platform checked from outside: signs computed here with
// OpenSSL, replies read as JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>

#include "platform_sim.h"
#include "data/url_codec.h"

namespace kestrin::testing {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kClientId = "kestrinsimclient0001";
constexpr const char* kSecret = "kestrinsimsecret00000000000000001";
constexpr const char* kToken = "routertesttoken0001";
constexpr const char* kPid1 = "8526789_60000001";

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Call {
    std::string type;
    Params own;
    std::string secret = kSecret;
    std::string token = kToken;
    std::string clientId = kClientId;
    std::int64_t timestampShift = 0;  // seconds
    bool millis = false;
    bool encode = true;  // percent-encode the values in the address
};

std::string RouterUrl(const PlatformSim& sim, const Call& call) {
    const std::int64_t seconds = NowSeconds() + call.timestampShift;
    const std::string timestamp = call.millis ? std::to_string(seconds * 1000 + 123) : std::to_string(seconds);
    Params params = {{"type", call.type}, {"data_type", "JSON"}, {"timestamp", timestamp},
                     {"client_id", call.clientId}, {"access_token", call.token}};
    params.insert(params.end(), call.own.begin(), call.own.end());
    std::map<std::string, std::string> sorted(params.begin(), params.end());
    std::string text = call.secret;
    for (const auto& [key, value] : sorted) text += key + value;
    text += call.secret;
    std::string url = sim.Https("gw-api.kestrin.localhost", "/api/router");
    char separator = '?';
    for (const auto& [key, value] : params) {
        url += separator + key + "=" + (call.encode ? UrlEncode(value) : value);
        separator = '&';
    }
    return url + "&sign=" + TestMd5Upper(text);
}

class OpenPlatformTest : public PlatformSimTest {
protected:
    void SetUp() override {
        PlatformSimTest::SetUp();
        if (HasFatalFailure()) return;
        // These tests speak the platform of goods ids; today's refusal has tests of its own.
        ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"accessTokens", {kToken}}, {"refuseGoodsId", false}}}}));
    }
    nlohmann::json Send(const Call& call) const {
        const HttpReply reply = sim_->Post(RouterUrl(*sim_, call), "");
        EXPECT_TRUE(reply.Ok());
        return ParseJson(reply.body);
    }
    static int ErrorCode(const nlohmann::json& reply) {
        if (!reply.is_object() || !reply.contains("error_response")) return 0;
        return reply["error_response"]["error_code"].get<int>();
    }
};

// Every method with valid own parameters, its timestamp form and its reply member.
struct MethodCase {
    const char* type;
    Params own;
    bool millis;
    const char* replyKey;
};

std::vector<MethodCase> MethodCases() {
    const std::int64_t now = NowSeconds();
    return {
        {"pdd.ddk.oauth.goods.pid.query", {}, false, "p_id_query_response"},
        {"pdd.ddk.oauth.goods.prom.url.generate", {{"p_id", kPid1}, {"goods_id_list", "[21468300001]"}}, true,
         "goods_promotion_url_generate_response"},
        {"pdd.ddk.oauth.cms.prom.url.generate", {{"p_id_list", std::string("[\"") + kPid1 + "\"]"}}, false,
         "cms_promotion_url_generate_response"},
        {"pdd.ddk.oauth.order.detail.get", {{"order_sn", "181201-100000000000001"}}, false, "order_detail_response"},
        {"pdd.ddk.oauth.order.list.increment.get",
         {{"start_update_time", std::to_string(now - 86400)}, {"end_update_time", std::to_string(now)}}, false,
         "order_list_get_response"},
        {"pdd.ddk.oauth.goods.search", {{"keyword", "芒果"}, {"with_coupon", "true"}}, false, "goods_search_response"},
        {"pdd.ddk.oauth.goods.recommend.get", {{"channel_type", "1"}}, false, "goods_basic_detail_response"},
        {"pdd.ddk.oauth.order.list.range.get",
         {{"start_time", "2026-01-01 00:00:00"}, {"end_time", "2026-01-01 23:59:59"}}, false,
         "order_list_get_response"},
    };
}

TEST_F(OpenPlatformTest, EveryMethodAcceptsTheRightSignAndRefusesAWrongSecret) {
    for (const MethodCase& method : MethodCases()) {
        Call call{method.type, method.own};
        call.millis = method.millis;
        const auto good = Send(call);
        EXPECT_TRUE(good.contains(method.replyKey)) << method.type << ": " << good.dump();
        call.secret = "kestrinsimsecret00000000000000002";
        const auto bad = Send(call);
        EXPECT_EQ(ErrorCode(bad), 20004) << method.type << ": " << bad.dump();
        EXPECT_TRUE(bad["error_response"]["sub_code"].is_string());
    }
}

TEST_F(OpenPlatformTest, SignCoversRawValuesWhetherTheAddressEncodesThemOrNot) {
    for (bool encode : {true, false}) {
        Call call{"pdd.ddk.oauth.cms.prom.url.generate", {{"p_id_list", std::string("[\"") + kPid1 + "\"]"}}};
        call.encode = encode;
        const auto reply = Send(call);
        ASSERT_TRUE(reply.contains("cms_promotion_url_generate_response")) << reply.dump();
        const auto sign = reply["cms_promotion_url_generate_response"]["url_list"][0]["sign"].get<std::string>();
        EXPECT_EQ(sign.rfind(std::string(kPid1) + "_", 0), 0u) << sign;
    }
}

TEST_F(OpenPlatformTest, CommonParameterFaultsGetTheGatewayCodes) {
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"expiredTokens", {"oldtoken"}}}}}));
    struct Fault {
        const char* what;
        Call call;
        int code;
    };
    auto query = [] { return Call{"pdd.ddk.oauth.goods.pid.query", {}}; };
    std::vector<Fault> faults;
    faults.push_back({"unknown client id", query(), 10016});
    faults.back().call.clientId = "someoneelse";
    faults.push_back({"timestamp 11 minutes old", query(), 10001});
    faults.back().call.timestampShift = -660;
    faults.push_back({"13-digit timestamp where 10 are taken", query(), 10001});
    faults.back().call.millis = true;
    faults.push_back({"10-digit timestamp where 13 are taken",
                      Call{"pdd.ddk.oauth.goods.prom.url.generate", {{"p_id", kPid1}, {"goods_id_list", "[21468300001]"}}},
                      10001});
    faults.push_back({"a method the gateway does not have", Call{"pdd.ddk.oauth.goods.nosuch", {}}, 10017});
    faults.push_back({"unknown token", query(), 20032});
    faults.back().call.token = "nosuchtoken";
    faults.push_back({"empty token", query(), 20032});
    faults.back().call.token = "";
    faults.push_back({"expired token", query(), 10019});
    faults.back().call.token = "oldtoken";
    faults.push_back({"unknown order", Call{"pdd.ddk.oauth.order.detail.get", {{"order_sn", "181201-999"}}}, 10000});
    faults.push_back({"goods list not a JSON array",
                      Call{"pdd.ddk.oauth.goods.prom.url.generate", {{"p_id", kPid1}, {"goods_id_list", "21468300001"}}},
                      10000});
    faults.back().call.millis = true;
    faults.push_back({"position of another account",
                      Call{"pdd.ddk.oauth.goods.prom.url.generate", {{"p_id", "1_2"}, {"goods_id_list", "[21468300001]"}}},
                      10000});
    faults.back().call.millis = true;
    for (const Fault& fault : faults) {
        EXPECT_EQ(ErrorCode(Send(fault.call)), fault.code) << fault.what;
    }
    // A missing sign is a common-parameter fault too.
    const std::string url = RouterUrl(*sim_, query());
    const auto unsigned_ = ParseJson(sim_->Post(url.substr(0, url.find("&sign=")), "").body);
    EXPECT_EQ(ErrorCode(unsigned_), 10001);
}

TEST_F(OpenPlatformTest, PositionQueryPagesByAHundredUnderTheConfiguredTotal) {
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"positionTotal", 150}}}}));
    struct Page {
        const char* page;  // "" = no page parameter
        std::size_t count;
    };
    for (const Page& page : {Page{"", 100}, Page{"1", 100}, Page{"2", 50}, Page{"3", 0}}) {
        Call call{"pdd.ddk.oauth.goods.pid.query", {}};
        if (*page.page) call.own.push_back({"page", page.page});
        const auto reply = Send(call);
        ASSERT_TRUE(reply.contains("p_id_query_response")) << reply.dump();
        const auto& body = reply["p_id_query_response"];
        EXPECT_EQ(body["total_count"], 150) << page.page;
        EXPECT_EQ(body["p_id_list"].size(), page.count) << page.page;
    }
    const auto second = Send(Call{"pdd.ddk.oauth.goods.pid.query", {{"page", "2"}}});
    EXPECT_EQ(second["p_id_query_response"]["p_id_list"][0]["p_id"], "8526789_60000101");
    EXPECT_EQ(ErrorCode(Send(Call{"pdd.ddk.oauth.goods.pid.query", {{"page", "0"}}})), 10000);
}

TEST_F(OpenPlatformTest, MalformedPositionsAndAShortListAreServedAsConfigured) {
    const nlohmann::json positions = {
        {{"p_id", "8526789_77"}, {"pid_name", "好群"}},
        {{"p_id", "nounderscore"}, {"pid_name", "坏群"}},
    };
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"positions", positions}, {"positionTotalCount", 5}}}}));
    const auto reply = Send(Call{"pdd.ddk.oauth.goods.pid.query", {}});
    EXPECT_EQ(reply["p_id_query_response"]["total_count"], 5);
    ASSERT_EQ(reply["p_id_query_response"]["p_id_list"].size(), 2u);
    EXPECT_EQ(reply["p_id_query_response"]["p_id_list"][1]["p_id"], "nounderscore");
    // Only the well-formed position can carry links.
    Call link{"pdd.ddk.oauth.goods.prom.url.generate", {{"p_id", "8526789_77"}, {"goods_id_list", "[21468300001]"}}};
    link.millis = true;
    EXPECT_TRUE(Send(link).contains("goods_promotion_url_generate_response"));
    link.own[0].second = "nounderscore";
    EXPECT_EQ(ErrorCode(Send(link)), 10000);
}

TEST_F(OpenPlatformTest, PromotionLinksDifferPerPositionAndTheShortLinkRedirectsWithThePid) {
    std::vector<std::string> shortUrls;
    for (const char* pid : {"8526789_60000001", "8526789_60000002"}) {
        Call call{"pdd.ddk.oauth.goods.prom.url.generate", {{"p_id", pid}, {"goods_id_list", "[21468300001]"}}};
        call.millis = true;
        const auto reply = Send(call);
        const auto& entry = reply["goods_promotion_url_generate_response"]["goods_promotion_url_list"][0];
        ASSERT_TRUE(entry["short_url"].is_string()) << reply.dump();
        EXPECT_NE(entry["short_url"], entry["we_app_web_view_short_url"]);
        shortUrls.push_back(entry["short_url"].get<std::string>());
        const HttpReply redirect = sim_->Get(entry["short_url"].get<std::string>());
        EXPECT_EQ(redirect.status, 302);
        EXPECT_NE(redirect.Header("Location").find(std::string("&pid=") + pid + "&"), std::string::npos) << redirect.Header("Location");
    }
    EXPECT_NE(shortUrls[0], shortUrls[1]);
}

TEST_F(OpenPlatformTest, OrdersComeFromConfigurationWithTheirStatusesAndAmounts) {
    const std::int64_t now = NowSeconds();
    const nlohmann::json orders = {
        {{"order_sn", "190101-1"}, {"p_id", kPid1}, {"order_status_desc", "已结算"}, {"order_amount", 990},
         {"promotion_amount", 99}, {"order_pay_time", now - 7200}},
        {{"order_sn", "190101-2"}, {"p_id", kPid1}, {"order_status_desc", "已发货"}, {"order_amount", 500},
         {"promotion_amount", 50}, {"order_pay_time", now - 10 * 86400}},
    };
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"orders", orders}}}}));
    const auto detail = Send(Call{"pdd.ddk.oauth.order.detail.get", {{"order_sn", "190101-2"}}});
    EXPECT_EQ(detail["order_detail_response"]["order_status_desc"], "已发货");
    EXPECT_EQ(detail["order_detail_response"]["promotion_amount"], 50);
    EXPECT_EQ(ErrorCode(Send(Call{"pdd.ddk.oauth.order.detail.get", {{"order_sn", "181201-100000000000001"}}})), 10000);

    const auto list = Send(Call{"pdd.ddk.oauth.order.list.increment.get",
                                {{"start_update_time", std::to_string(now - 86400)},
                                 {"end_update_time", std::to_string(now)}}});
    ASSERT_TRUE(list.contains("order_list_get_response")) << list.dump();
    EXPECT_EQ(list["order_list_get_response"]["total_count"], 1);
    EXPECT_EQ(list["order_list_get_response"]["order_list"][0]["order_amount"], 990);
    const auto backwards = Send(Call{"pdd.ddk.oauth.order.list.increment.get",
                                     {{"start_update_time", std::to_string(now)},
                                      {"end_update_time", std::to_string(now - 86400)}}});
    EXPECT_EQ(ErrorCode(backwards), 10000);
}

TEST_F(OpenPlatformTest, ForcedErrorsAnswerOneCallEachOfTheirMethod) {
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"forcedErrors", {{{"type", "pdd.ddk.oauth.goods.pid.query"}, {"code", 52101}},
                                                                      {{"code", 70031}}}}}}}));
    const Call detail{"pdd.ddk.oauth.order.detail.get", {{"order_sn", "181201-100000000000001"}}};
    EXPECT_EQ(ErrorCode(Send(detail)), 70031);  // the entry without a type takes any method
    EXPECT_TRUE(Send(detail).contains("order_detail_response"));
    // A bad sign is refused before a forced error is spent.
    Call badSign{"pdd.ddk.oauth.goods.pid.query", {}};
    badSign.secret = "other";
    EXPECT_EQ(ErrorCode(Send(badSign)), 20004);
    EXPECT_EQ(ErrorCode(Send(Call{"pdd.ddk.oauth.goods.pid.query", {}})), 52101);
    EXPECT_TRUE(Send(Call{"pdd.ddk.oauth.goods.pid.query", {}}).contains("p_id_query_response"));
}

TEST_F(OpenPlatformTest, FormBodyParametersJoinTheSign) {
    // A form body is read like the query, so what it adds must be signed too.
    const std::string url = RouterUrl(*sim_, Call{"pdd.ddk.oauth.goods.pid.query", {}});
    const auto withForm = ParseJson(
        sim_->Post(url, "page=2", {"Content-Type: application/x-www-form-urlencoded"}).body);
    EXPECT_EQ(ErrorCode(withForm), 20004);
    const auto withJson = ParseJson(sim_->Post(url, "{\"page\":2}", {"Content-Type: application/json"}).body);
    EXPECT_TRUE(withJson.contains("p_id_query_response")) << withJson.dump();
}

// Today's platform: the switches at their defaults (after the fixture's own setting is undone).
class TodayPlatformTest : public OpenPlatformTest {
protected:
    void SetUp() override {
        OpenPlatformTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"refuseGoodsId", true}}}}));
    }
    static Call Link(const std::string& pid, Params goods) {
        Call call{"pdd.ddk.oauth.goods.prom.url.generate", {{"p_id", pid}}};
        call.own.insert(call.own.end(), goods.begin(), goods.end());
        call.millis = true;
        return call;
    }
};

TEST_F(TodayPlatformTest, GoodsIdsAreRefusedAndTheSearchGivesSignsForAnIdALinkOrAName) {
    const auto refused = Send(Link(kPid1, {{"goods_id_list", "[21468300001]"}}));
    EXPECT_EQ(ErrorCode(refused), 10000);
    EXPECT_EQ(refused["error_response"]["sub_msg"], "goodsId已下线,请使用goodsSign来替代");

    std::string sign;
    for (const std::string& keyword : {std::string("21468300001"),
                                      std::string("https://mobile.yangkeduo.com/goods.html?goods_id=21468300001&x=1")}) {
        const auto found = Send(Call{"pdd.ddk.oauth.goods.search", {{"keyword", keyword}}});
        const auto& list = found["goods_search_response"]["goods_list"];
        ASSERT_EQ(list.size(), 1u) << found.dump();
        EXPECT_FALSE(list[0].contains("goods_id"));
        EXPECT_FALSE(found["goods_search_response"]["search_id"].get<std::string>().empty());
        if (sign.empty()) sign = list[0]["goods_sign"].get<std::string>();
        EXPECT_EQ(list[0]["goods_sign"], sign);
    }
    const auto byName = Send(Call{"pdd.ddk.oauth.goods.search", {{"keyword", "保温杯"}}});
    EXPECT_GE(byName["goods_search_response"]["goods_list"].size(), 1u);

    const auto link = Send(Link(kPid1, {{"goods_sign_list", "[\"" + sign + "\"]"}, {"generate_we_app", "true"}}));
    const auto& entry = link["goods_promotion_url_generate_response"]["goods_promotion_url_list"][0];
    ASSERT_TRUE(entry["short_url"].is_string()) << link.dump();
    EXPECT_NE(entry["we_app_info"]["page_path"].get<std::string>().find("goods_id=21468300001"), std::string::npos);
    EXPECT_EQ(ErrorCode(Send(Link(kPid1, {{"goods_sign_list", "[\"Y9nosuchgoods\"]"}}))), 10000);
}

TEST_F(TodayPlatformTest, AnUnregisteredPositionIsRefusedUntilItsRegistrationLinkIsVisited) {
    const std::string pid = "8526789_60000002";
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"unregisteredPids", {pid}}}}}));
    const auto bind = [&] {
        return Send(Call{"pdd.ddk.oauth.member.authority.query", {{"pid", pid}, {"custom_parameters", ""}}})
            ["authority_query_response"]["bind"];
    };
    EXPECT_EQ(bind(), 0);
    const std::string sign = Send(Call{"pdd.ddk.oauth.goods.search", {{"keyword", "21468300001"}}})
                                 ["goods_search_response"]["goods_list"][0]["goods_sign"];
    const Call link = Link(pid, {{"goods_sign_list", "[\"" + sign + "\"]"}});
    EXPECT_EQ(ErrorCode(Send(link)), 60001);
    EXPECT_EQ(ErrorCode(Send(Call{"pdd.ddk.oauth.cms.prom.url.generate", {{"p_id_list", "[\"" + pid + "\"]"}}})),
              60001);
    EXPECT_EQ(ErrorCode(Send(Link(kPid1, {{"goods_sign_list", "[\"" + sign + "\"]"}}))), 0);

    EXPECT_EQ(ErrorCode(Send(Call{"pdd.ddk.oauth.rp.prom.url.generate",
                                  {{"channel_type", "0"}, {"p_id_list", "[\"" + pid + "\"]"}}})),
              10000);
    const auto rp = Send(Call{"pdd.ddk.oauth.rp.prom.url.generate",
                              {{"channel_type", "10"}, {"p_id_list", "[\"" + pid + "\"]"}}});
    const std::string registration = rp["rp_promotion_url_generate_response"]["url_list"][0]["mobile_short_url"];
    const HttpReply redirect = sim_->Get(registration);
    ASSERT_EQ(redirect.status, 302) << registration;
    EXPECT_EQ(bind(), 0);  // not yet: the page itself registers
    EXPECT_EQ(sim_->Get(redirect.Header("Location")).status, 200);
    EXPECT_EQ(bind(), 1);
    EXPECT_TRUE(Send(link).contains("goods_promotion_url_generate_response"));
}

TEST_F(TodayPlatformTest, TheIncrementListRefusesLongRangesAndPagesAtTheConfiguredSize) {
    const std::int64_t now = NowSeconds();
    nlohmann::json orders = nlohmann::json::array();
    for (int i = 0; i < 250; ++i)
        orders.push_back({{"order_sn", "190101-" + std::to_string(1000 + i)}, {"p_id", kPid1},
                          {"order_status_desc", "已支付"}, {"order_amount", 100}, {"promotion_amount", 10},
                          {"order_pay_time", now - 7200}, {"order_modify_at", now - 3600}});
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"orders", orders}}}}));
    const auto range = [&](std::int64_t seconds, Params paging) {
        Call call{"pdd.ddk.oauth.order.list.increment.get",
                  {{"start_update_time", std::to_string(now - seconds)}, {"end_update_time", std::to_string(now)}}};
        call.own.insert(call.own.end(), paging.begin(), paging.end());
        return Send(call);
    };
    EXPECT_EQ(ErrorCode(range(86401, {})), 10000);
    EXPECT_EQ(ErrorCode(range(86400, {{"page_size", "101"}})), 10000);
    std::size_t listed = 0;
    for (const char* page : {"1", "2", "3"}) {
        const auto reply = range(86400, {{"page", page}, {"page_size", "100"}});
        EXPECT_EQ(reply["order_list_get_response"]["total_count"], 250);
        listed += reply["order_list_get_response"]["order_list"].size();
    }
    EXPECT_EQ(listed, 250u);

    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"orderWindowSeconds", 3600}, {"orderPageSizeMax", 40}}}}));
    EXPECT_EQ(ErrorCode(range(3601, {})), 10000);
    EXPECT_EQ(range(3600, {})["order_list_get_response"]["order_list"].size(), 40u);
}

TEST_F(TodayPlatformTest, CallsOverTheRateGetTheRateLimitCode) {
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"callsPerMinuteLimit", 2}}}}));
    const Call call{"pdd.ddk.oauth.goods.pid.query", {}};
    EXPECT_EQ(ErrorCode(Send(call)), 0);
    EXPECT_EQ(ErrorCode(Send(call)), 0);
    EXPECT_EQ(ErrorCode(Send(call)), 52101);
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"callsPerMinuteLimit", nullptr}}}}));
    EXPECT_EQ(ErrorCode(Send(call)), 0);
    EXPECT_FALSE(sim_->Configure({{"openPlatform", {{"orderWindowSeconds", 0}}}}));
    EXPECT_FALSE(sim_->Configure({{"openPlatform", {{"refuseGoodsId", "yes"}}}}));
    EXPECT_FALSE(sim_->Configure({{"openPlatform", {{"riskCodes", {{"pdd.ddk.oauth.goods.search", "70034"}}}}}}));
    EXPECT_FALSE(sim_->Configure({{"openPlatform", {{"riskCodes", {70034}}}}}));
    EXPECT_FALSE(sim_->Configure({{"openPlatform", {{"unauthorizedMethods", "pdd.ddk.oauth.goods.search"}}}}));
    EXPECT_FALSE(sim_->Configure({{"openPlatform", {{"orderRangeWindowSeconds", -1}}}}));
    // A risk code set for every method ("") answers any call until cleared.
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"riskCodes", {{"", 70035}}}}}}));
    EXPECT_EQ(ErrorCode(Send(call)), 70035);
    EXPECT_EQ(ErrorCode(Send(call)), 70035);
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"riskCodes", nlohmann::json::object()}}}}));
    EXPECT_EQ(ErrorCode(Send(call)), 0);
}


TEST_F(TodayPlatformTest, GoodsMethodsRefuseParametersOutsideTheirPages) {
    const auto code = [&](const char* type, Params own) { return ErrorCode(Send(Call{type, std::move(own)})); };
    const char* search = "pdd.ddk.oauth.goods.search";
    const char* recommend = "pdd.ddk.oauth.goods.recommend.get";
    EXPECT_EQ(code(search, {{"page_size", "101"}}), 10000);
    EXPECT_EQ(code(search, {{"with_coupon", "1"}}), 10000);
    EXPECT_EQ(code(search, {{"range_list", "[{\"range_from\":1}]"}}), 10000);
    EXPECT_EQ(code(search, {{"range_list", "[{\"range_id\":0,\"range_from\":1,\"range_to\":1500}]"}}), 0);
    EXPECT_EQ(code(recommend, {{"limit", "10"}, {"offset", "15"}}), 10000);  // whole pages only
    EXPECT_EQ(code(recommend, {{"channel_type", "2"}}), 10000);
    EXPECT_EQ(code(recommend, {{"channel_type", "3"}}), 10000);                // similar goods need a goods
    EXPECT_EQ(code("pdd.ddk.oauth.goods.detail", {{"goods_id_list", "[21468300001]"}}), 10000);
    EXPECT_EQ(code("pdd.ddk.oauth.goods.detail", {{"goods_sign", "Y9nosuch"}}), 10000);

    // 猜你喜欢 by its own categories: 21000 is fruit.
    const auto fruit = Send(Call{recommend, {{"channel_type", "4"}, {"cat_id", "21000"}, {"limit", "50"}}});
    const auto& list = fruit["goods_basic_detail_response"]["list"];
    ASSERT_EQ(list.size(), 4u) << fruit.dump();
    for (const auto& goods : list) EXPECT_EQ(goods["opt_id"], 13);
}

TEST_F(TodayPlatformTest, OneCatalogueBehindTheSiteAndTheRouterWithGoodsIdsWhenSwitchedOn) {
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"goodsIdInReplies", true}}}}));
    const auto found = Send(Call{"pdd.ddk.oauth.goods.search", {{"keyword", "螺蛳粉"}}});
    const auto& goods = found["goods_search_response"]["goods_list"][0];
    EXPECT_EQ(goods["goods_id"], 21468300001 + 5 * 7919);
    EXPECT_EQ(goods["min_group_price"], 990);  // fen; the site's goods list says 9900 thousandths
    EXPECT_EQ(goods["coupon_discount"], 300);
    EXPECT_EQ(goods["sales_tip"], "23万+");
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"keywordGoodsId", false}}}}));
    const auto byId = Send(Call{"pdd.ddk.oauth.goods.search", {{"keyword", goods["goods_id"].dump()}}});
    EXPECT_TRUE(byId["goods_search_response"]["goods_list"].empty()) << byId.dump();
    const auto detail = Send(Call{"pdd.ddk.oauth.goods.detail", {{"goods_sign", goods["goods_sign"]}}});
    const auto& same = detail["goods_detail_response"]["goods_details"][0];
    EXPECT_EQ(same["goods_id"], goods["goods_id"]);
    EXPECT_EQ(same["goods_name"], goods["goods_name"]);
}

TEST_F(TodayPlatformTest, RangeOrdersByPayTimeWithAnIteratorTiedToItsRange) {
    const auto range = [&](const std::string& start, const std::string& end, Params more) {
        Params own{{"start_time", start}, {"end_time", end}};
        own.insert(own.end(), more.begin(), more.end());
        return Send(Call{"pdd.ddk.oauth.order.list.range.get", own});
    };
    // The built-in orders were paid 3 to 30 hours ago; China time of the last day.
    const auto now = NowSeconds();
    const auto china = [](std::int64_t t) {
        const std::time_t shifted = static_cast<std::time_t>(t + 8 * 3600);
        std::tm tm{};
        gmtime_r(&shifted, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(text);
    };
    const std::string start = china(now - 86400), end = china(now);
    EXPECT_EQ(ErrorCode(range(start, china(now + 1), {})), 10000);  // more than a day
    EXPECT_EQ(ErrorCode(range("2026-01-01", "2026-01-01 23:59:59", {})), 10000);
    EXPECT_EQ(ErrorCode(range(start, end, {{"page_size", "301"}})), 10000);
    const auto first = range(start, end, {{"page_size", "2"}});
    ASSERT_EQ(first["order_list_get_response"]["order_list"].size(), 2u) << first.dump();
    const std::string next = first["order_list_get_response"]["last_order_id"];
    const auto second = range(start, end, {{"page_size", "2"}, {"last_order_id", next}});
    EXPECT_EQ(second["order_list_get_response"]["order_list"].size(), 2u);
    EXPECT_NE(second["order_list_get_response"]["order_list"][0]["order_sn"],
              first["order_list_get_response"]["order_list"][0]["order_sn"]);
    // Another range's iterator is not this one's.
    EXPECT_EQ(ErrorCode(range(china(now - 80000), end, {{"last_order_id", next}})), 10000);
}

}  // namespace
}  // namespace kestrin::testing
