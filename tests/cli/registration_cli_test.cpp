// kestrinctl posting for a position that is not registered: the user's
// message carries the registration link as its own member, and its QR code
// is drawn on stderr for the phone to scan.
#include <gtest/gtest.h>

#include "data/clock.h"
#include "jinbao/ac_ini.h"
#include "jinbao/position_files.h"
#include "platform/secret_seal.h"
#include "sim_cli.h"

namespace kestrin::posting {
namespace {

using jinbao::testing::CliHome;
using jinbao::testing::CliResult;
using jinbao::testing::SimServer;
using nlohmann::json;

TEST(RegistrationCliTest, PostingForAnUnregisteredPositionPrintsItsLinkAndQrCode) {
    SimServer sim({"--auto-login", "0", "--long-poll", "0.3"});
    ASSERT_EQ(sim.Problem(), "");
    ASSERT_NE(sim.Control("config", json{{"contacts", {{{"IsGroup", true}, {"NickName", "群A"}}}},
                                         {"openPlatform",
                                          {{"accessTokens", {"tok"}}, {"unregisteredPids", {"8526789_60000002"}}}}}
                                            .dump()),
              "");
    CliHome home(sim);
    platform::SecretSeal seal(home.KeyFile());
    ASSERT_TRUE(jinbao::WriteAcIni(home.DataDir() / "ac.ini", seal, "tok", "refresh",
                                   std::to_string(UnixSeconds(std::chrono::system_clock::now()))));
    ASSERT_TRUE(jinbao::WriteGroupPid(home.DataDir() / "tg.ini", "群A", "群推广位2"));
    ASSERT_EQ(home.Run({"jinbao", "login", "13800138000"}, "kestrin123\n").exitCode, 0);
    ASSERT_EQ(home.Run({"wx", "login"}).exitCode, 0);

    const CliResult r = home.Run({"post", "run", "--group", "群A", "--goods", "21468300001", "--mode", "text",
                                  "--group-interval", "0", "--set", "postCouponTemplateEdit={商品名称} {商品链接}",
                                  "--set", "postNoCouponTemplateEdit={商品名称} {商品链接}"});
    json message;
    for (const json& line : r.lines)
        if (line.value("event", "") == "message" && line.contains("link")) message = line;
    ASSERT_TRUE(message.is_object()) << r.exitCode << r.out << r.err;
    EXPECT_NE(message.value("text", "").find("推广位 8526789_60000002 尚未备案"), std::string::npos) << message.dump();
    const std::string link = message.value("link", "");
    EXPECT_NE(link.find("/r/"), std::string::npos) << link;
    EXPECT_NE(r.err.find("█"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrin::posting
