// The simulated Jinbao web interface: session cookie, bodies checked as JSON,
// the goods list's and the hot list's money units.
#include <gtest/gtest.h>

#include <ctime>

#include "platform_sim.h"

namespace kestrin::testing {
namespace {

// The tests drive the simulator over HTTPS: Call posts a JSON body to one address and attaches a
// Cookie header when it is given one, and the replies are read back as JSON. Login turns the
// Set-Cookie line of a successful login into a name=value pair, which a test either passes to Call
// or stores in cookie_ before it uses CallJson. Configure replaces goods, orders or counters on
// the simulator, so it has to run before the requests that read them. An accepted request answers
// with errorCode 1000000, a refused one with another code.
const std::vector<std::string> kJson = {"Content-Type: application/json; charset=UTF-8"};

class JinbaoWebTest : public PlatformSimTest {
protected:
    // An empty cookie adds no header at all, which is how a request without a session is made. The
    // endpoint is appended as it is, so it must come without a leading slash.
    HttpReply Call(const std::string& endpoint, const std::string& body, const std::string& cookie = "") const {
        std::vector<std::string> headers = kJson;
        if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
        return sim_->Post(sim_->Https("jinbao.kestrin.localhost", "/network/api/" + endpoint), body, headers);
    }
    // Sends cookie_ as it stands. Until a test assigns Login() to it the field is empty, and the
    // request goes out without a session.
    nlohmann::json CallJson(const std::string& endpoint, const std::string& body) const {
        return ParseJson(Call(endpoint, body, cookie_).body);
    }
    // Logs in with the default account; the session cookie as "name=value".
    std::string Login() const {
        const HttpReply reply = Call("account/loginPassword", "{\"mobile\": \"13800138000\", \"password\": \"kestrin123\"}");
        const auto body = ParseJson(reply.body);
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns a string.
        EXPECT_EQ(body["errorCode"], 1000000) << reply.body;
        for (const std::string& cookie : SetCookies(reply)) {
            // rfind with position 0 accepts a prefix only. Cutting at the first semicolon drops
            // attributes: "PASS_ID=abc; Expires=..." becomes "PASS_ID=abc", the form a Cookie
            // request header takes. Without a semicolon substr keeps the whole text.
            if (cookie.rfind("PASS_ID=", 0) == 0) return cookie.substr(0, cookie.find(';'));
        }
        return "";
    }
    // A China date, days from today.
    static std::string ChinaDate(int days) {
        // Eight hours are added first and the result is then read as UTC, so the machine's own
        // time zone has no influence. At 17:00 UTC the shifted clock shows 01:00 of the next day,
        // and days = 0 gives that next date.
        const std::time_t china = std::time(nullptr) + 8 * 3600 + days * 86400;
        std::tm parts{};
        gmtime_r(&china, &parts);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
        return text;
    }

    // googletest builds a new fixture object for each test, so a login made in one test is not
    // carried into the next.
    std::string cookie_;
};

const std::vector<std::pair<std::string, std::string>>& Endpoints() {
    // Built on first use and returned by reference. The first entry is also used on its own, for
    // the expired session check.
    static const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"common/goodsList", "{\"pageSize\":60,\"pageNumber\":1,\"withCoupon\":0,\"sortType\":0}"},
        {"common/queryTopGoodsList", "{}"},
        {"order/list", "{\"startTime\":\"2018-05-01\",\"endTime\":\"2030-01-01\",\"pid\":\"8526789_60000001\",\"pageSize\":\"100\"}"},
        {"order/stat/aggregation", "{\"startTime\":\"2018-05-01\",\"endTime\":\"2030-01-01\"}"},
        {"promotion/createPromotionImage", "{\"pid\":\"8526789_60000001\",\"goodsId\":\"21468300001\",\"multiGroup\":\"false\"}"},
    };
    return endpoints;
}

// The same bodies are refused in the first loop and accepted in the second, so the refusals come
// from the cookie and not from the body.
TEST_F(JinbaoWebTest, EndpointsRefuseWithoutTheLoginCookieAndAnswerWithIt) {
    for (const auto& [endpoint, body] : Endpoints()) {
        for (const std::string& cookie : {std::string(), std::string("PASS_ID=forged")}) {
            const auto refused = ParseJson(Call(endpoint, body, cookie).body);
            EXPECT_EQ(refused["success"], false) << endpoint;
            EXPECT_NE(refused["errorCode"], 1000000) << endpoint;
            EXPECT_TRUE(refused["errorMsg"].is_string() && !refused["errorMsg"].get<std::string>().empty()) << endpoint;
        }
    }
    const std::string cookie = Login();
    // With an empty cookie Call would send no header, and the loop below would report a failure
    // for each endpoint when the login is the real cause.
    ASSERT_FALSE(cookie.empty());
    for (const auto& [endpoint, body] : Endpoints()) {
        const auto reply = ParseJson(Call(endpoint, body, cookie).body);
        EXPECT_EQ(reply["errorCode"], 1000000) << endpoint << ": " << reply.dump();
        // Success carries errorMsg as JSON null, not as an empty string. The reply is const, so
        // the key must be present for this lookup to be valid.
        EXPECT_EQ(reply["errorMsg"], nullptr) << endpoint;
    }
    // An expired site session: the same cookie is refused again.
    ASSERT_TRUE(sim_->Configure({{"jinbao", {{"logoutAll", true}}}}));
    EXPECT_EQ(ParseJson(Call(Endpoints()[0].first, Endpoints()[0].second, cookie).body)["errorCode"], 40001);
}

TEST_F(JinbaoWebTest, LoginSetsALastingCookieAndRefusesWrongCredentials) {
    const HttpReply ok = Call("account/loginPassword", "{\"mobile\": \"13800138000\", \"password\": \"kestrin123\"}");
    const auto cookies = SetCookies(ok);
    // The first cookie is indexed below, so an empty list has to end the test here.
    ASSERT_FALSE(cookies.empty());
    // Persistent (Expires), so a second run of the client still carries it.
    EXPECT_NE(cookies[0].find("; Expires="), std::string::npos) << cookies[0];
    struct Case {
        const char* body;
        int code;
    };
    // The first two bodies are well formed and get 43002 for a wrong password and for another
    // mobile alike, so the code does not tell which one was wrong. The other three fail on the
    // body and get 40000: an empty mobile, a mobile sent as a number, and JSON without its closing
    // brace.
    for (const Case& c : {Case{"{\"mobile\": \"13800138000\", \"password\": \"456\"}", 43002},
                          Case{"{\"mobile\": \"13900000456\", \"password\": \"kestrin123\"}", 43002},
                          Case{"{\"mobile\": \"\", \"password\": \"x\"}", 40000},
                          Case{"{\"mobile\": 13800138000, \"password\": \"kestrin123\"}", 40000},
                          Case{"{\"mobile\": \"13800138000\"", 40000}}) {
        const HttpReply reply = Call("account/loginPassword", c.body);
        EXPECT_EQ(ParseJson(reply.body)["errorCode"], c.code) << c.body;
        // A refusal that still opened a session would pass on its code alone.
        EXPECT_TRUE(SetCookies(reply).empty()) << c.body;
    }
}

TEST_F(JinbaoWebTest, GoodsListInThousandthsHotListInFen) {
    // The outer braces make an array with one object in it. The prices are in thousandths of a
    // yuan: 12900 is 12.90 yuan, which the hot list gives in fen as 1290. In the same way the
    // coupon's 3000 becomes 300.
    const nlohmann::json goods = {{{"goodsId", 900001}, {"goodsName", "测试芒果"}, {"minGroupPrice", 12900},
                                   {"couponDiscount", 3000}, {"promotionRate", 300}, {"hot", true}}};
    ASSERT_TRUE(sim_->Configure({{"jinbao", {{"goods", goods}}}}));
    cookie_ = Login();
    const auto list = CallJson("common/goodsList", "{\"pageSize\":60,\"pageNumber\":1,\"withCoupon\":0,\"sortType\":0}");
    const auto hot = CallJson("common/queryTopGoodsList", "{}");
    // Exactly one entry also shows that configured goods replace the default ones instead of
    // joining them.
    ASSERT_EQ(list["result"]["goodsList"].size(), 1u) << list.dump();
    ASSERT_EQ(hot["result"]["list"].size(), 1u) << hot.dump();
    // The id is a number here, while the promotion picture request takes it as a string.
    EXPECT_TRUE(list["result"]["goodsList"][0]["goodsId"].is_number());
    EXPECT_EQ(list["result"]["goodsList"][0]["minGroupPrice"], 12900);
    EXPECT_EQ(list["result"]["goodsList"][0]["couponDiscount"], 3000);
    EXPECT_EQ(hot["result"]["list"][0]["minGroupPrice"], 1290);
    EXPECT_EQ(hot["result"]["list"][0]["couponDiscount"], 300);
}

TEST_F(JinbaoWebTest, GoodsListFiltersPagesAndChecksItsBody) {
    ASSERT_TRUE(sim_->Configure({{"jinbao", {{"extraGoods", 100}}}}));
    cookie_ = Login();
    // The code is checked along with the size, so a count of 0 means an accepted request that
    // found nothing, not a refusal.
    auto count = [&](const std::string& body) {
        const auto reply = CallJson("common/goodsList", body);
        EXPECT_EQ(reply["errorCode"], 1000000) << body << ": " << reply.dump();
        return reply["result"]["goodsList"].size();
    };
    EXPECT_EQ(count("{\"pageSize\":60,\"pageNumber\":1,\"withCoupon\":0,\"sortType\":0}"), 60u);
    EXPECT_EQ(count("{\"pageSize\":60,\"pageNumber\":2,\"withCoupon\":0,\"sortType\":0}"), 60u);
    // The first two pages take 120 of the 136 goods, which leaves 16.
    EXPECT_EQ(count("{\"pageSize\":60,\"pageNumber\":3,\"withCoupon\":0,\"sortType\":0}"), 16u);  // 36 + 100 goods
    // Pages count from 1. Page 0 is accepted and is simply empty.
    EXPECT_EQ(count("{\"pageSize\":60,\"pageNumber\":0,\"withCoupon\":0,\"sortType\":0}"), 0u);
    EXPECT_EQ(count("{\"pageSize\":60,\"pageNumber\":1,\"withCoupon\":0,\"categoryId\":13,\"sortType\":0}"), 4u);
    EXPECT_EQ(count("{\"pageSize\":60,\"pageNumber\":1,\"withCoupon\":0,\"keyword\":\"螺蛳粉\",\"sortType\":0}"), 1u);
    // An escaped quote is an ordinary keyword character.
    EXPECT_EQ(count("{\"pageSize\":60,\"pageNumber\":1,\"withCoupon\":0,\"keyword\":\"a\\\"b\",\"sortType\":0}"), 0u);
    // After the unescaped quote come a missing pageSize, a page number that is text, an array
    // where an object is expected, and an empty body. The session is valid, so 40000 can only be
    // about the body.
    for (const char* bad : {"{\"pageSize\":60,\"pageNumber\":1,\"keyword\":\"a\"b\"}",  // unescaped quote
                            "{\"pageNumber\":1}", "{\"pageSize\":60,\"pageNumber\":\"x\"}", "[]", ""}) {
        const auto reply = CallJson("common/goodsList", bad);
        EXPECT_EQ(reply["success"], false) << bad;
        EXPECT_EQ(reply["errorCode"], 40000) << bad;
    }
}

TEST_F(JinbaoWebTest, OrderListAndStatisticsFollowTheConfiguredOrders) {
    const std::int64_t now = std::time(nullptr);
    // The orders differ in what the filters look at. A1, A2 and A4 share a position, A3 has
    // another one, and A4 was paid 40 days ago, before the range begins. The list for the first
    // position therefore holds A1 and A2, and the statistics cover A1, A2 and A3.
    const nlohmann::json orders = {
        {{"order_sn", "A1"}, {"p_id", "8526789_60000001"}, {"order_status_desc", "已结算"}, {"order_amount", 990},
         {"promotion_amount", 150}, {"order_pay_time", now - 60}},
        {{"order_sn", "A2"}, {"p_id", "8526789_60000001"}, {"order_status_desc", "已成团"}, {"order_amount", 990},
         {"promotion_amount", 250}, {"order_pay_time", now - 60}},
        {{"order_sn", "A3"}, {"p_id", "8526789_60000002"}, {"order_status_desc", "已支付"}, {"order_amount", 990},
         {"promotion_amount", 834}, {"order_pay_time", now - 60}},
        {{"order_sn", "A4"}, {"p_id", "8526789_60000001"}, {"order_status_desc", "已结算"}, {"order_amount", 990},
         {"promotion_amount", 999}, {"order_pay_time", now - 40 * 86400}},
    };
    // The orders are set under openPlatform and read back through the web interface, so both
    // interfaces work on one set.
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"orders", orders}}}, {"jinbao", {{"clickNum", 77}}}}));
    cookie_ = Login();
    // From yesterday, so that an order a minute old is inside even just after midnight.
    const std::string from = ChinaDate(-1), today = ChinaDate(0);
    // The end date counts as a whole day: an order paid a minute ago usually falls on today and
    // must still be listed.
    const auto list = CallJson("order/list", "{\"startTime\":\"" + from + "\",\"endTime\":\"" + today +
                                                 "\",\"pid\":\"8526789_60000001\",\"pageSize\":\"100\"}");
    ASSERT_EQ(list["result"]["list"].size(), 2u) << list.dump();
    // Index 1 relies on A1 and A2 keeping their configured order, as their pay times are equal.
    EXPECT_EQ(list["result"]["list"][1]["orderStatusDesc"], "已成团");
    EXPECT_EQ(list["result"]["list"][1]["promotionAmount"], 250);

    // No pid is sent, so the orders of both positions count.
    const auto stats = CallJson("order/stat/aggregation", "{\"startTime\":\"" + from + "\",\"endTime\":\"" + today + "\"}");
    EXPECT_EQ(stats["result"]["clickNum"], 77);
    EXPECT_EQ(stats["result"]["payOrderNum"], 3);
    EXPECT_EQ(stats["result"]["groupSuccessNum"], 2);
    // The fees are sums of promotion_amount, not of order_amount: 150 + 250 + 834 = 1234 for the
    // paid orders. A3 has not reached the group stage, which leaves 150 + 250 = 400 below.
    EXPECT_EQ(stats["result"]["payFeeAmount"], 1234);
    EXPECT_EQ(stats["result"]["groupFeeAmount"], 400);
    // A month 13, a start after the end, and a missing end date.
    for (const char* bad : {"{\"startTime\":\"2018-13-01\",\"endTime\":\"2018-12-01\"}",
                            "{\"startTime\":\"2018-12-02\",\"endTime\":\"2018-12-01\"}", "{\"startTime\":\"2018-12-01\"}"}) {
        EXPECT_EQ(CallJson("order/stat/aggregation", bad)["errorCode"], 40000) << bad;
    }
}

TEST_F(JinbaoWebTest, PromotionPictureAddressServesAPng) {
    cookie_ = Login();
    const auto reply = CallJson("promotion/createPromotionImage",
                                "{\"pid\":\"8526789_60000002\",\"goodsId\":\"21468300001\",\"multiGroup\":\"false\"}");
    ASSERT_TRUE(reply["result"].is_string()) << reply.dump();
    const HttpReply picture = sim_->Get(reply["result"].get<std::string>());
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.Header("Content-Type"), "image/png");
    // The eight bytes are the PNG signature. The hex escape ends before the P, which is not a hex
    // digit.
    EXPECT_EQ(picture.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Each body spoils one field: a position the account does not have, an unknown goods id, and a
    // multiGroup text other than a truth value.
    for (const char* bad : {"{\"pid\":\"1_1\",\"goodsId\":\"21468300001\",\"multiGroup\":\"false\"}",
                            "{\"pid\":\"8526789_60000002\",\"goodsId\":\"5\",\"multiGroup\":\"false\"}",
                            "{\"pid\":\"8526789_60000002\",\"goodsId\":\"21468300001\",\"multiGroup\":\"maybe\"}"}) {
        EXPECT_EQ(CallJson("promotion/createPromotionImage", bad)["errorCode"], 40000) << bad;
    }
}

}  // namespace
}  // namespace kestrin::testing
