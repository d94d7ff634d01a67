// kestrinctl ddk renews a stored token that is due before its router calls,
// as the window does, and leaves a fresh one alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "data/clock.h"
#include "data/url_codec.h"
#include "jinbao/ac_ini.h"
#include "platform/secret_seal.h"
#include "sim_cli.h"

namespace kestrin::jinbao {
namespace {

using testing::CliHome;
using testing::CliResult;
using testing::SimServer;

std::string Describe(const CliResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\nout: " + r.out + "\nerr: " + r.err;
}

// The access_token parameter of a router request's address, decoded.
std::string AccessTokenOf(const nlohmann::json& entry) {
    const std::string target = entry.value("path", "");  // the whole target, query too
    const std::size_t at = target.find("access_token=");
    if (at == std::string::npos) return {};
    const std::size_t from = at + std::string("access_token=").size();
    return UrlDecode(target.substr(from, target.find('&', from) - from));
}

// Since the mark: the token grants and the position queries, in the order sent.
std::vector<std::string> Calls(const SimServer& sim, std::size_t mark) {
    std::vector<std::string> calls;
    const auto journal = sim.Journal();
    for (std::size_t i = mark; i < journal.size(); ++i) {
        const nlohmann::json& entry = journal[i];
        if (entry.value("path", "") == "/oauth/token")
            calls.push_back("token");
        else if (entry.value("path", "").find("pdd.ddk.oauth.goods.pid.query") != std::string::npos)
            calls.push_back("pids:" + AccessTokenOf(entry));
    }
    return calls;
}

TEST(DdkRenewalCliTest, ADueTokenIsRenewedBeforeTheCallAndAFreshOneIsNot) {
    SimServer sim;
    ASSERT_EQ(sim.Problem(), "");
    CliHome home(sim);
    const std::string code = nlohmann::json::parse(sim.Control("auth-code"), nullptr, false).value("code", "");
    ASSERT_FALSE(code.empty());
    ASSERT_EQ(home.Run({"auth", "code", code}).exitCode, 0);
    const std::filesystem::path acIni = home.DataDir() / "ac.ini";
    platform::SecretSeal seal(home.KeyFile());
    const StoredTokens issued = ReadAcIni(acIni, seal);
    ASSERT_FALSE(issued.accessToken.empty());

    // Fresh: the call goes out with the stored token, nothing renewed.
    std::size_t mark = sim.Journal().size();
    CliResult r = home.Run({"ddk", "pids"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(Calls(sim, mark), std::vector<std::string>{"pids:" + issued.accessToken});
    EXPECT_EQ(ReadAcIni(acIni, seal).accessToken, issued.accessToken);

    // Saved two days ago and ended yesterday, as a closed program leaves it.
    const auto now = std::chrono::system_clock::now();
    ASSERT_TRUE(WriteAcIni(acIni, seal, issued.accessToken, issued.refreshToken,
                           std::to_string(UnixSeconds(now - std::chrono::hours(48))),
                           std::to_string(UnixSeconds(now - std::chrono::hours(24))), issued.refreshExpiresAt));
    mark = sim.Journal().size();
    r = home.Run({"ddk", "pids"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const StoredTokens renewed = ReadAcIni(acIni, seal);
    EXPECT_NE(renewed.accessToken, issued.accessToken);
    EXPECT_NE(renewed.refreshToken, issued.refreshToken);
    EXPECT_EQ(Calls(sim, mark), (std::vector<std::string>{"token", "pids:" + renewed.accessToken}));
    const auto grant = sim.Requests("/oauth/token").back();
    EXPECT_NE(grant.value("body", "").find("\"grant_type\":\"refresh_token\""), std::string::npos);
    EXPECT_NE(r.err.find("——授权已自动续期"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrin::jinbao
