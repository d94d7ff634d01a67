// `kestrinctl wx login` across runs against kestrin-sim: a QR login stores the
// session; once it is dead the next run asks the phone of that account, and
// falls back to a QR code when the push is refused. The lines say which way.
#include <gtest/gtest.h>

#include <cctype>

#include "sim_cli.h"

namespace kestrin::jinbao::testing {
namespace {

using nlohmann::json;

constexpr const char* kLoginPoll = "/cgi-bin/mmwebwx-bin/login";
constexpr const char* kPush = "/cgi-bin/mmwebwx-bin/webwxpushloginurl";

std::vector<json> Events(const CliResult& r, const std::string& event) {
    std::vector<json> out;
    for (const json& line : r.lines)
        if (line.is_object() && line.value("event", "") == event) out.push_back(line);
    return out;
}

std::string Describe(const CliResult& r) { return "exit " + std::to_string(r.exitCode) + "\n" + r.out + r.err; }

TEST(CliWxLoginAcrossRuns, ADeadSessionIsConfirmedOnThePhoneElseByANewQrCode) {
    SimServer sim({"--auto-login", "0.3"});
    ASSERT_EQ(sim.Problem(), "");
    CliHome home(sim);

    CliResult r = home.Run({"wx", "login"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(Events(r, "qr").size(), 1u) << r.out;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back().value("session", ""), "new");
    EXPECT_EQ(r.lines.back().value("by", ""), "qr-code");
    ASSERT_TRUE(std::filesystem::exists(home.DataDir() / "wx.data")) << "the session is stored";
    EXPECT_TRUE(sim.Requests(kPush).empty()) << "no account was known yet";

    // The stored session dies; its account is known, so its phone is asked.
    ASSERT_NE(sim.Control("drop-session"), "");
    std::size_t qrCodes = sim.Requests("/jslogin").size();
    r = home.Run({"wx", "login"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::vector<json> pushes = sim.Requests(kPush);
    ASSERT_EQ(pushes.size(), 1u);
    const std::string target = pushes[0].value("path", "");
    const std::size_t uin = target.find("uin=");
    ASSERT_NE(uin, std::string::npos) << target;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(target[uin + 4]))) << "the account's uin: " << target;
    EXPECT_EQ(Events(r, "qr").size(), 0u) << "no QR code for a phone confirmation:\n" << r.out;
    EXPECT_EQ(sim.Requests("/jslogin").size(), qrCodes);
    const std::vector<json> polls = Events(r, "poll");
    ASSERT_FALSE(polls.empty()) << r.out;
    for (const json& poll : polls) EXPECT_EQ(poll.value("by", ""), "phone") << poll.dump();
    EXPECT_EQ(polls.back().value("state", ""), "confirmed");
    EXPECT_EQ(r.lines.back().value("event", ""), "login");
    EXPECT_EQ(r.lines.back().value("session", ""), "new");
    EXPECT_EQ(r.lines.back().value("by", ""), "phone");
    EXPECT_NE(r.lines.back().value("userName", ""), "");

    // The live session is reused as it stands.
    r = home.Run({"wx", "login"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(r.lines[0].value("by", ""), "stored-session");
    EXPECT_EQ(sim.Requests(kPush).size(), 1u);

    // A refused push falls back to a QR code in the same run.
    ASSERT_NE(sim.Control("drop-session"), "");
    ASSERT_NE(sim.Control("config", R"({"refusePushLogin": true})"), "");
    qrCodes = sim.Requests("/jslogin").size();
    const std::size_t loginPolls = sim.Requests(kLoginPoll).size();
    r = home.Run({"wx", "login"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(sim.Requests(kPush).size(), 2u) << "the phone was asked first";
    EXPECT_EQ(Events(r, "qr").size(), 1u) << r.out;
    EXPECT_EQ(sim.Requests("/jslogin").size(), qrCodes + 1);
    EXPECT_GT(sim.Requests(kLoginPoll).size(), loginPolls);
    for (const json& poll : Events(r, "poll")) EXPECT_EQ(poll.value("by", ""), "qr-code") << poll.dump();
    EXPECT_EQ(r.lines.back().value("session", ""), "new");
    EXPECT_EQ(r.lines.back().value("by", ""), "qr-code");
}

// A new session is initialised as the window's session driver does it: a
// webwxinit that meets a passing fault is asked again, then the status report.
TEST(CliWxLogin, TheNewSessionsInitIsRetriedAfterAFaultThenTheStatusIsReported) {
    SimServer sim({"--auto-login", "0.3"});
    ASSERT_EQ(sim.Problem(), "");
    ASSERT_NE(sim.Control("fault", json{{"path", "/cgi-bin/mmwebwx-bin/webwxinit"},
                                        {"action", "reply"},
                                        {"status", 503},
                                        {"body", ""}}
                                           .dump()),
              "");
    CliHome home(sim);
    const CliResult r = home.Run({"wx", "login"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.lines.back().value("session", ""), "new");

    const std::vector<json> inits = sim.Requests("/cgi-bin/mmwebwx-bin/webwxinit");
    ASSERT_EQ(inits.size(), 2u) << "the faulted one and its retry";
    EXPECT_TRUE(inits[0].contains("fault")) << inits[0].dump();
    EXPECT_FALSE(inits[1].contains("fault"));
    const std::vector<json> notices = sim.Requests("/cgi-bin/mmwebwx-bin/webwxstatusnotify");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_GT(notices[0].value("seq", 0), inits[1].value("seq", 0));
    EXPECT_NE(r.err.find("——微信初始化未成功，稍后重试："), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrin::jinbao::testing
