// Router and Jinbao web results say why they hold nothing: the transport
// failure, a reply that is not JSON, or the service's own complaint.
#include <gtest/gtest.h>

#include "jinbao/jinbao_web.h"
#include "jinbao/orders.h"
#include "jinbao/promotion.h"
#include "jinbao/token_refresh.h"
#include "net/http_engine.h"
#include "platform/secret_seal.h"
#include "support/temp_dir.h"

namespace kestrin::jinbao {
namespace {

TEST(TransportProblem, RouterResultsCarryWhyTheyAreEmpty) {
    const ManualClock clock = ManualClock::AtUnixMilliseconds(1765700000123);
    struct Case {
        RouterTransport transport;
        std::string problem;
    };
    RouterTransport refused;
    refused.outcome = Outcome::Failure(FailureKind::Transport, "Connection refused");
    for (const Case& c : {Case{refused, "Connection refused"}, Case{RouterTransport("<html>"), "reply is not JSON"},
                          Case{RouterTransport(""), "empty reply"},
                          Case{RouterTransport(R"({"error_response":{"error_code":10000,"error_msg":"参数错误","sub_msg":"订单不存在"}})"),
                               "参数错误：订单不存在"}}) {
        const RouterClient router([&](const std::string&) { return c.transport; },
                                  {"https://gw.test/api", "id", "secret", GoodsIdentity::GoodsId}, clock);
        EXPECT_EQ(GeneratePromotionUrl(router, "tok", "1_2", {"3"}).outcome.errorText, c.problem);
        EXPECT_EQ(GenerateCmsSign(router, "tok", "1_2").outcome.errorText, c.problem);
        EXPECT_EQ(QueryOrderDetail(router, "tok", "4").outcome.errorText, c.problem);
    }
}

TEST(TransportProblem, JinbaoWebResultsCarryTheTransportFailure) {
    const net::HttpEngine engine;
    // Nothing listens on port 1 of the loopback address.
    const JinbaoWebClient site(engine, "127.0.0.1:1");
    const GoodsListResult goods = QueryGoodsList(site, {});
    EXPECT_TRUE(goods.goods.empty());
    EXPECT_EQ(goods.outcome.serviceCode, "");
    for (const Outcome& outcome : {goods.outcome, QuerySiteOrders(site, "2018-05-01", "2018-05-31", "1_2").outcome,
                                   QueryOrderStats(site, "2018-05-01", "2018-05-31").outcome,
                                   CreatePromotionImage(site, "1_2", "3").outcome}) {
        EXPECT_EQ(outcome.kind, FailureKind::Transport);
        EXPECT_FALSE(outcome.errorText.empty());
    }
}

TEST(TransportProblem, JinbaoWebRepliesSayWhatTheyAmountTo) {
    struct Case {
        std::string body;
        FailureKind kind;
        std::string text;
    };
    for (const Case& c : {Case{"", FailureKind::BadReply, "empty reply"},
                          Case{"<html>", FailureKind::BadReply, "reply is not JSON"},
                          Case{"[1]", FailureKind::BadReply, "reply is not JSON"},
                          Case{R"({"errorCode":40001,"errorMsg":"会话已过期，请重新登录"})", FailureKind::Refused,
                               "errorCode 40001: 会话已过期，请重新登录"},
                          Case{R"({"result":{}})", FailureKind::Refused, "errorCode missing"},
                          Case{R"({"errorCode":1000000,"result":{"list":[]}})", FailureKind::None, ""}}) {
        const JinbaoReply reply = ParseJinbaoReply(c.body);
        EXPECT_EQ(reply.outcome.kind, c.kind) << c.body;
        EXPECT_EQ(reply.outcome.errorText, c.text) << c.body;
        EXPECT_EQ(ReadSiteOrders(reply).outcome.kind, c.kind) << c.body;
    }
    // The site's own code and words travel with the refusal, as the login box shows them.
    const Outcome refused = ParseJinbaoReply(R"({"errorCode":40001,"errorMsg":"会话已过期，请重新登录"})").outcome;
    EXPECT_EQ(refused.serviceCode, "40001");
    EXPECT_EQ(refused.serviceMessage, "会话已过期，请重新登录");
    EXPECT_EQ(LoginMessage(refused), "会话已过期，请重新登录");
    EXPECT_EQ(LoginMessage(ParseJinbaoReply(R"({"errorCode":40002})").outcome), "");
    EXPECT_EQ(LoginMessage(ParseJinbaoReply(R"({"errorCode":"1000000"})").outcome), "登陆成功");
    // A picture call that succeeds without an address gave nothing to post.
    EXPECT_EQ(ReadPromotionImage(ParseJinbaoReply(R"({"errorCode":1000000,"result":{}})")).outcome.kind,
              FailureKind::BadReply);
}

TEST(TransportProblem, TokenGrantsSayWhyNoTokenCame) {
    const kestrin::testing::TempDir dir;
    platform::SecretSeal seal(dir / "seal.key");
    const net::HttpEngine engine;
    const ManualClock clock = ManualClock::AtUnixMilliseconds(1765700000123);
    OAuthSettings settings;
    settings.tokenUrl = "https://127.0.0.1:1/oauth/token";
    const TokenExchangeResult exchange = TokenExchange(engine, settings, "code", dir / "ac.ini", seal, clock);
    EXPECT_EQ(exchange.accessToken, "");
    EXPECT_FALSE(exchange.saved);
    EXPECT_EQ(exchange.outcome.kind, FailureKind::Transport);
    EXPECT_EQ(exchange.outcome.errorText.rfind("no reply: ", 0), 0u) << exchange.outcome.errorText;
    EXPECT_FALSE(std::filesystem::exists(dir / "ac.ini"));

    const TokenExchangeResult refresh = RefreshTokens(engine, settings, "", dir / "ac.ini", seal, clock);
    EXPECT_EQ(refresh.outcome.kind, FailureKind::NotConfigured);
    EXPECT_EQ(refresh.outcome.errorText, "no refresh token is stored");
}

}  // namespace
}  // namespace kestrin::jinbao
