// RouterLinkSource over a scripted gateway: a transport failure is asked
// again after the router's growing waits, the platform's risk control and
// its words stand at once.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "app/link_source.h"
#include "data/clock.h"
#include "jinbao/router_source.h"
#include "net/http_engine.h"

namespace kestrin::app {
namespace {

constexpr const char* kLinkReply =
        R"({"goods_promotion_url_generate_response":{"goods_promotion_url_list":[{"short_url":"https://p.example/s",)"
        R"("we_app_web_view_short_url":"https://p.example/w"}]}})";

// Answers each call with the next of its replies (an empty one is a
// transport failure); the last repeats.
class ScriptedRouters final : public jinbao::RouterSource {
public:
    explicit ScriptedRouters(std::vector<std::string> replies) : replies_(std::move(replies)) {
        settings_.gatewayUrl = "https://gw.invalid/api/router";
        settings_.clientId = "id";
        settings_.clientSecret = "secret";
        settings_.goodsIdentity = jinbao::GoodsIdentity::GoodsId;  // the link call alone
        settings_.session->SetWait([this](std::chrono::milliseconds delay, std::stop_token) {
            waits.push_back(delay.count());
            return true;
        });
    }
    jinbao::RouterClient Router(std::stop_token) const override {
        return jinbao::RouterClient(
                [this](const std::string&) {
                    const std::string& reply = replies_[std::min(calls, replies_.size() - 1)];
                    ++calls;
                    jinbao::RouterTransport transport(reply);
                    if (reply.empty()) transport.outcome = Outcome::Failure(FailureKind::Transport, "connection reset");
                    return transport;
                },
                settings_, clock_);
    }
    std::string AccessToken() const override { return "token"; }

    mutable std::size_t calls = 0;
    std::vector<long long> waits;

private:
    std::vector<std::string> replies_;
    jinbao::OpenPlatformSettings settings_;
    SystemClock clock_;
};

TEST(RouterLinkSource, ATransportFailureIsAskedAgainAfterTheRoutersWaits) {
    const net::HttpEngine engine;
    struct Case {
        const char* what;
        std::vector<std::string> replies;
        FailureKind kind;
        std::size_t calls;
        std::vector<long long> waits;
    };
    const Case cases[] = {
            {"through on the third try", {"", "", kLinkReply}, FailureKind::None, 3, {2000, 4000}},
            {"never through", {""}, FailureKind::Transport, 4, {2000, 4000, 8000}},
            {"the risk control: not asked again",
             {R"({"error_response":{"error_code":70034,"error_msg":"风控拦截","sub_msg":"请稍后再试"}})"},
             FailureKind::RiskControlled, 1, {}},
            {"a risk sub_code", {R"({"error_response":{"error_code":50001,"sub_code":"70035","error_msg":"业务异常"}})"},
             FailureKind::RiskControlled, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRouters routers(c.replies);
        RouterLinkSource links(engine, routers, "jinbao.invalid");
        const Result<std::string> link = links.PromotionLink("1_2", {"3"}, true, {});
        EXPECT_EQ(link.outcome.kind, c.kind) << link.outcome.Describe();
        EXPECT_EQ(routers.calls, c.calls);
        EXPECT_EQ(routers.waits, c.waits);
        if (c.kind == FailureKind::None) {
            EXPECT_EQ(link.value, "https://p.example/w");
        }
        if (c.kind == FailureKind::Transport) {
            EXPECT_THAT(link.outcome.errorText, ::testing::HasSubstr("已重试3次"));
        }
    }
    // The platform's words reach the log line as they stand.
    ScriptedRouters risky({R"({"error_response":{"error_code":70034,"error_msg":"风控拦截","sub_msg":"请稍后再试"}})"});
    RouterLinkSource links(engine, risky, "jinbao.invalid");
    const Outcome refused = links.PromotionLink("1_2", {"3"}, false, {}).outcome;
    EXPECT_EQ(refused.Describe(), "risk control: 风控拦截：请稍后再试");
    EXPECT_EQ(refused.serviceCode, "70034");
}

}  // namespace
}  // namespace kestrin::app
