// `kestrinctl bot run` authorized with a token that lives a few seconds: the
// run renews it before each end and keeps answering purchase words across
// several expiries. KESTRIN_TOKEN_LIFETIME_SECONDS and KESTRIN_TOKEN_RUN_SECONDS
// stretch the same run to real lifetimes (bench/token_expiry.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

#include "bot_run_rig.h"
#include "data/url_codec.h"

namespace kestrin::bot::testing {
namespace {

using nlohmann::json;

long long EnvSeconds(const char* name, long long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoll(text) : fallback;
}

// One query parameter of a journal entry's target, decoded.
std::string QueryValue(const std::string& target, const std::string& key) {
    const std::size_t query = target.find('?');
    if (query == std::string::npos) return {};
    std::size_t at = query + 1;
    while (at < target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(at, end - at);
        if (pair.rfind(key + "=", 0) == 0) return UrlDecode(pair.substr(key.size() + 1));
        at = end + 1;
    }
    return {};
}

class TokenExpirySimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.Problem(), "");
        const json contacts = json::parse(R"([
            {"UserName": "@friend1", "NickName": "阿强"},
            {"IsGroup": true, "UserName": "@@guide1", "NickName": "导购群"}
        ])");
        ASSERT_EQ(rig.Sim()
                          .Control("config", {{"contacts", contacts},
                                              {"echoSends", true},
                                              {"openPlatform", {{"accessTokenLifetimeSeconds", lifetime}}}})
                          .status,
                  200);
        // Authorized as a user does it: a code from the authorization page, exchanged once.
        const std::string code = rig.Sim().ControlJson("auth-code").value("code", "");
        ASSERT_FALSE(code.empty());
        std::vector<json> lines;
        ASSERT_EQ(rig.RunToEnd({"auth", "code", code}, &lines), 0) << json(lines).dump();
        lines.clear();
        ASSERT_EQ(rig.RunToEnd({"jinbao", "login", "13800138000"}, &lines, {"KESTRIN_JINBAO_PASSWORD=kestrin123"}), 0);
        ASSERT_TRUE(rig.Start({"--set", "buyKeywordsEdit=买", "--set", "enableTuringCheck=0", "--guide-group",
                               "导购群"}))
                << rig.Output();
    }

    const long long lifetime = EnvSeconds("KESTRIN_TOKEN_LIFETIME_SECONDS", 8);
    const long long runSeconds = EnvSeconds("KESTRIN_TOKEN_RUN_SECONDS", 24);
    BotRunRig rig;
};

TEST_F(TokenExpirySimTest, BotRunRenewsBeforeEachEndAndKeepsAnsweringPurchaseWords) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(runSeconds);
    const auto pause = std::chrono::milliseconds(std::max<long long>(500, lifetime * 1000 / 5));
    int asked = 0, answered = 0;
    std::string unanswered;
    while (std::chrono::steady_clock::now() < end) {
        const std::size_t mark = rig.Mark();
        ASSERT_EQ(rig.Inject({{"from", "@@guide1"}, {"sender", "@m1"}, {"content", "买手机"}}), "");
        ++asked;
        const auto sends = rig.WaitSends(mark, 2, std::chrono::seconds(15), std::chrono::milliseconds(0));
        // The guide's text carries the goods' promotion link, made with the token in use.
        const bool linked = sends.size() == 2 && sends[1].kind == "text" &&
                            sends[1].content.find("mobile.kestrin.localhost") != std::string::npos;
        if (linked) ++answered;
        else unanswered += "#" + std::to_string(asked) + ": " + std::to_string(sends.size()) + " sends\n";
        std::this_thread::sleep_for(pause);
    }
    EXPECT_EQ(answered, asked) << unanswered << rig.Output();

    // The k-th token the run used is the k-th the simulator issued (the code
    // exchange first, then each renewal); none may be used once its own end
    // has passed on the simulator's clock, which counts whole seconds.
    std::vector<long long> issuedAt;  // Unix ms of each /oauth/token request
    std::vector<std::string> order;   // tokens in the order of their first use
    std::map<std::string, long long> lastUse;
    for (const json& entry : rig.Sim().Journal()) {
        const std::string target = entry.value("path", "");
        const long long time = entry.value("time", 0LL);
        if (target == "/oauth/token") issuedAt.push_back(time);
        if (target.rfind("/api/router", 0) != 0) continue;
        const std::string token = QueryValue(target, "access_token");
        if (!lastUse.count(token)) order.push_back(token);
        lastUse[token] = time;
    }
    const long long expiries = runSeconds / lifetime;
    EXPECT_GE(static_cast<long long>(issuedAt.size()), 1 + expiries) << "renewals: " << issuedAt.size() - 1;
    EXPECT_GE(static_cast<long long>(order.size()), 1 + expiries) << "tokens used";
    ASSERT_LE(order.size(), issuedAt.size());
    long long headroom = lifetime * 1000;  // the least time left on a token at its last use
    for (std::size_t k = 0; k < order.size(); ++k) {
        const long long endsAt = issuedAt[k] / 1000 + lifetime;  // the simulator's expiry, in whole seconds
        EXPECT_LT(lastUse[order[k]] / 1000, endsAt) << "token " << k << " used after its end";
        headroom = std::min(headroom, endsAt * 1000 - lastUse[order[k]]);
    }
    std::cout << "token lifetime " << lifetime << " s, run " << runSeconds << " s: " << answered << "/" << asked
              << " purchase words answered, " << issuedAt.size() - 1 << " renewals, " << order.size()
              << " tokens used, least time left at a last use " << headroom << " ms\n";
    // Renewed on schedule, never because the platform refused an expired token.
    const std::string out = rig.Output();
    EXPECT_EQ(out.find("过期"), std::string::npos) << out;
    EXPECT_EQ(rig.Stop(), 0);
}

}  // namespace
}  // namespace kestrin::bot::testing
