// `kestrinctl post run` whose token the platform already counts as expired
// though it was saved a moment ago: the first router call is refused, the
// run renews once, asks again with the new token, and the goods is posted.
#include <gtest/gtest.h>

#include "sim_cli.h"

namespace kestrin::posting {
namespace {

using jinbao::testing::CliHome;
using jinbao::testing::CliResult;
using jinbao::testing::SimServer;
using nlohmann::json;

std::string AccessTokenParam(const std::string& target) {
    const std::size_t at = target.find("access_token=");
    if (at == std::string::npos) return {};
    const std::size_t from = at + 13;
    return target.substr(from, target.find('&', from) - from);
}

TEST(PostTokenExpirySimTest, AnExpiredTokenOnAPostingLinkIsRenewedAndTheGoodsPosted) {
    SimServer sim({"--auto-login", "0", "--long-poll", "0.3"});
    ASSERT_EQ(sim.Problem(), "");
    ASSERT_NE(sim.Control("config", json{{"contacts", {{{"IsGroup", true}, {"NickName", "群A"}}}}}.dump()), "");
    CliHome home(sim);
    const std::string code = json::parse(sim.Control("auth-code"), nullptr, false).value("code", "");
    ASSERT_FALSE(code.empty());
    ASSERT_EQ(home.Run({"auth", "code", code}).exitCode, 0);
    std::string issued;
    for (const json& secret : json::parse(sim.Issued(), nullptr, false).value("secrets", json::array()))
        if (secret.value("kind", "") == "access_token") issued = secret.value("value", "");
    ASSERT_FALSE(issued.empty());
    ASSERT_NE(sim.Control("config", json{{"openPlatform", {{"expiredTokens", {issued}}}}}.dump()), "");
    ASSERT_EQ(home.Run({"jinbao", "login", "13800138000"}, "kestrin123\n").exitCode, 0);
    ASSERT_EQ(home.Run({"wx", "login"}).exitCode, 0);
    const std::size_t since = sim.Journal().size();

    const CliResult r = home.Run({"post", "run", "--group", "群A", "--goods", "21468300001", "--mode", "text",
                                  "--group-interval", "0", "--set", "postCouponTemplateEdit={商品名称} {商品链接}",
                                  "--set", "postNoCouponTemplateEdit={商品名称} {商品链接}"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;

    // On the wire: refused with the old token, one renewal, then the new token only.
    std::vector<std::string> wire;
    std::string sent;
    const auto journal = sim.Journal();
    for (std::size_t i = since; i < journal.size(); ++i) {
        const std::string target = journal[i].value("path", "");
        if (target == "/oauth/token") wire.push_back("renew");
        if (target.rfind("/api/router", 0) == 0)
            wire.push_back(AccessTokenParam(target) == issued ? "old" : "new");
        if (target.find("/webwxsendmsg") != std::string::npos)
            sent = json::parse(journal[i].value("body", ""), nullptr, false)["Msg"].value("Content", "");
    }
    ASSERT_GE(wire.size(), 3u);
    EXPECT_EQ(wire[0], "old");
    EXPECT_EQ(wire[1], "renew");
    for (std::size_t i = 2; i < wire.size(); ++i) EXPECT_EQ(wire[i], "new") << i;
    EXPECT_NE(sent.find("https://mobile.kestrin.localhost"), std::string::npos) << sent << r.out;
}

}  // namespace
}  // namespace kestrin::posting
