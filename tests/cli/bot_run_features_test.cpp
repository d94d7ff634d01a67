// `kestrinctl bot run` with the real features behind the commands: rebates
// and the ledger, guide replies with their pictures first, on the wire.
#include <gtest/gtest.h>

#include <regex>

#include "bot_run_rig.h"
#include "data/clock.h"
#include "jinbao/ac_ini.h"
#include "platform/secret_seal.h"
#include "support/temp_dir.h"

namespace kestrin::bot::testing {
namespace {

using nlohmann::json;

// Only the number, status and amount vary. The p_id begins with the pidPrefix that SetUp
// configures. An amount of 150 on a settled order leads to the 0.3元 in the first test.
json Order(const std::string& sn, const std::string& status, int promotionAmount) {
    return {{"order_sn", sn}, {"p_id", "8526789_60000001"}, {"order_status_desc", status},
            {"order_amount", 990}, {"promotion_amount", promotionAmount}, {"goods_id", 21468300001},
            {"goods_name", "杯"}, {"order_status", 5}};
}

// The platform's token in ac.ini and the Jinbao site logged in, for a bot run's features.
void AuthorizeAndLogIn(BotRunRig& rig) {
    platform::SecretSeal seal(rig.KeyFile());
    // Saved just now: a token a year old would be renewed at start (and "refresh" is no real refresh token).
    const std::string now = std::to_string(kestrin::UnixSeconds(std::chrono::system_clock::now()));
    ASSERT_TRUE(jinbao::WriteAcIni(rig.DataDir() / "ac.ini", seal, "tok", "refresh", now));
    std::vector<json> lines;
    ASSERT_EQ(rig.RunToEnd({"jinbao", "login", "13800138000"}, &lines, {"KESTRIN_JINBAO_PASSWORD=kestrin123"}), 0);
}

class BotRunFeaturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.Problem(), "");
        const json contacts = json::parse(R"([
            {"UserName": "@friend1", "NickName": "阿强"},
            {"UserName": "@friend2", "NickName": "阿美"},
            {"IsGroup": true, "UserName": "@@guide1", "NickName": "导购群"}
        ])");
        ASSERT_EQ(rig.Sim()
                          .Control("config", {{"contacts", contacts},
                                              {"echoSends", true},
                                              {"openPlatform",
                                               {{"pidPrefix", "8526789"},
                                                {"positionTotal", 2},
                                                {"accessTokens", {"tok"}},
                                                {"orders", json::array({Order("181201-111", "已结算", 150),
                                                                        Order("181201-222", "已发货", 80),
                                                                        Order("181201-333", "确认收货", 150)})}}}})
                          .status,
                  200);
        ASSERT_NO_FATAL_FAILURE(AuthorizeAndLogIn(rig));
        ASSERT_TRUE(rig.Start(Options())) << rig.Output();
    }
    static std::vector<std::string> Options() {
        return {"--set", "friendGuideCheck=1", "--set", "enableTuringCheck=0", "--guide-group", "导购群"};
    }

    // The mark is taken before the message goes in; taken afterwards, it could skip a fast reply.
    std::vector<WireSend> Exchange(const json& message, std::size_t expected) {
        const std::size_t mark = rig.Mark();
        EXPECT_EQ(rig.Inject(message), "");
        return rig.WaitSends(mark, expected);
    }
    // Anything but a single text becomes a placeholder such as "<0 sends>". No expected reply
    // looks like that, so the comparison fails and shows the count.
    std::string TextReply(const std::string& text) {
        const auto sends = Exchange({{"from", "@friend1"}, {"content", text}}, 1);
        return sends.size() == 1 && sends[0].kind == "text" ? sends[0].content : "<" + std::to_string(sends.size()) + " sends>";
    }
    std::string Ledger() const { return kestrin::testing::ReadFileBytes(rig.DataDir() / "dingdan.ini"); }

    BotRunRig rig;
};

TEST_F(BotRunFeaturesTest, ClaimQueryAndReleaseAPassword) {
    const std::string claimed = TextReply("红包 181201-111");
    std::smatch match;
    // The match points into claimed, which therefore has to be a named string that outlives it.
    // The group captures the ten-character password used by the steps below.
    ASSERT_TRUE(std::regex_match(claimed, match,
                                 std::regex("恭喜您！您的订单181201-111绑定成功\n获得红包0\\.3元\n获取密码:([0-9A-Z]{10})\n"
                                            "请牢记密码联系管理员QQ：XXXX 获取红包。")))
            << claimed;
    const std::string password = match[1];
    // A lower-case copy checks that a query finds the password regardless of case. The cast is
    // needed because tolower is undefined for negative char values.
    std::string lower = password;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // The order matters, as each step builds on the ledger left by the one before: the password is
    // 未发放 until the first release, the second release is refused, and the next query then shows
    // 已发放. The rows also vary what stands between command and number: nothing, a plus sign or a
    // space.
    const std::vector<std::pair<std::string, std::string>> exchanges = {
            {"红包181201-111", "订单号已经领取！"},
            {"红包+181201-222", "无领取金额\n订单状态：已发货"},
            {"查询密码 " + lower, "密码有效，应发送红包：0.3元\n目前状态：未发放"},
            {"发放密码" + password, "操作成功！\n密码：" + password + "，状态已更改为已发放"},
            {"发放密码" + password, "密码状态异常！无法发放"},
            {"查询密码" + password, "密码有效，应发送红包：0.3元\n目前状态：已发放"},
            {"查询密码NOSUCHPASS", "无效密码"},
    };
    for (const auto& [text, reply] : exchanges) EXPECT_EQ(TextReply(text), reply) << text;
}

TEST_F(BotRunFeaturesTest, ChatTextNeverShapesTheLedger) {
    // A successful claim first, so that the ledger holds a real entry that the attempts could
    // damage.
    ASSERT_NE(TextReply("红包181201-111").find("绑定成功"), std::string::npos);
    const std::string before = Ledger();
    // Line breaks with a whole forged section, a stray bracket and a control character. Each is
    // answered like an order that does not exist, although 181201-333 alone could be claimed.
    for (const char* attempt : {"红包181201-333\r\n[ABCDEFGHIJ]\r\nm=999\r\nc=未发放", "红包]\n[x", "红包181201-333\x01"})
        EXPECT_EQ(TextReply(attempt), "无领取金额\n订单状态：无订单信息") << attempt;
    // Compared byte by byte, so even an added blank line would fail.
    EXPECT_EQ(Ledger(), before);
}

TEST_F(BotRunFeaturesTest, TwoChatsClaimingOneOrderAtOnceGetOnePassword) {
    // One mark covers both messages, and the second goes in without waiting for the first reply,
    // so that the claims can overlap.
    const std::size_t mark = rig.Mark();
    ASSERT_EQ(rig.Inject({{"from", "@friend1"}, {"content", "红包181201-333"}}), "");
    ASSERT_EQ(rig.Inject({{"from", "@friend2"}, {"content", "红包181201-333"}}), "");
    const auto sends = rig.WaitSends(mark, 2);
    ASSERT_EQ(sends.size(), 2u);
    int issued = 0, refused = 0;
    for (const WireSend& send : sends) {
        // Either chat may win, so the replies are counted by kind and not tied to a sender.
        issued += send.content.find("绑定成功") != std::string::npos;
        refused += send.content == "订单号已经领取！";
    }
    EXPECT_EQ(issued, 1);
    EXPECT_EQ(refused, 1);
}

// The guide's picture reaches the chat before its text; `bot try` prints the
// same two steps.
TEST_F(BotRunFeaturesTest, GuideRepliesSendThePictureFirst) {
    // One text asks by keyword, the other names the goods by id; both must give a picture and a
    // text.
    for (const char* text : {"我要手机", "看看这个 goodsId=21468300001"}) {
        const auto sends = Exchange({{"from", "@@guide1"}, {"sender", "@m1"}, {"content", text}}, 2);
        ASSERT_EQ(sends.size(), 2u) << text;
        EXPECT_EQ(sends[0].kind, "image");
        EXPECT_EQ(sends[1].kind, "text");
        EXPECT_EQ(sends[1].to, "@@guide1");
        EXPECT_FALSE(sends[1].content.empty()) << text;

        std::vector<std::string> args{"bot", "try", "--group", "导购群", "--from", "@@guide1"};
        const std::vector<std::string> options = Options();
        // The try command is told its group by --group instead. The message text has to come last,
        // after the options.
        args.insert(args.end(), options.begin(), options.end() - 2);  // not --guide-group
        args.push_back(text);
        std::vector<nlohmann::json> lines;
        ASSERT_EQ(rig.RunToEnd(args, &lines), 0);
        ASSERT_EQ(lines.size(), 2u) << text << " " << json(lines).dump();
        EXPECT_EQ(lines[0].value("event", ""), "picture");
        EXPECT_NE(lines[0].value("url", ""), "");
        std::string tried = lines[1].value("text", "");
        // The command prints CRLF where the wire has LF. Erasing the CR leaves the LF at the same
        // index, so the search can go on from there: in "a\r\nb" the CR at 1 goes and the next
        // search starts at 1.
        for (std::size_t at = tried.find("\r\n"); at != std::string::npos; at = tried.find("\r\n", at))
            tried.erase(at, 1);
        // The guide picks one of the goods found at random: the same template, not the same goods.
        EXPECT_EQ(tried.rfind("【商品名称】", 0), 0u) << tried;
        EXPECT_EQ(sends[1].content.rfind("【商品名称】", 0), 0u) << sends[1].content;
    }
}

// A group the address book does not hold, known only as the sender of its
// first message, named with --guide-group: it joins the guide groups as that
// message arrives, and the message itself is answered.
TEST(BotRunLateGuideGroup, AGroupKnownOnlyFromItsMessageIsAnswered) {
    BotRunRig rig;
    ASSERT_EQ(rig.Problem(), "");
    const json contacts = json::parse(R"([
        {"IsGroup": true, "UserName": "@@hidden1", "NickName": "暗群", "saved": false, "announce": "message"}
    ])");
    ASSERT_EQ(rig.Sim()
                      .Control("config", {{"contacts", contacts},
                                          {"openPlatform",
                                           {{"pidPrefix", "8526789"}, {"positionTotal", 2}, {"accessTokens", {"tok"}}}}})
                      .status,
              200);
    ASSERT_NO_FATAL_FAILURE(AuthorizeAndLogIn(rig));
    ASSERT_TRUE(rig.Start({"--set", "enableTuringCheck=0", "--guide-group", "暗群=群推广位2"})) << rig.Output();
    EXPECT_EQ(rig.UserNameOf("暗群"), "") << "not listed at start";

    const std::size_t mark = rig.Mark();
    ASSERT_EQ(rig.Inject({{"from", "@@hidden1"}, {"sender", "@m1"}, {"content", "我要手机"}}), "");
    const std::vector<WireSend> sends = rig.WaitSends(mark, 2);
    ASSERT_EQ(sends.size(), 2u) << rig.Output();
    EXPECT_EQ(sends[0].kind, "image");
    EXPECT_EQ(sends[1].kind, "text");
    EXPECT_EQ(sends[1].to, "@@hidden1");
    EXPECT_EQ(sends[1].content.rfind("【商品名称】", 0), 0u) << sends[1].content;
    // At the position given: the link is that of 群推广位2.
    bool secondPosition = false;
    for (const auto& entry : rig.Sim().Journal(mark))
        if (entry.value("path", "").find("prom.url.generate") != std::string::npos)
            secondPosition = secondPosition || entry.value("path", "").find("8526789_60000002") != std::string::npos ||
                             entry.value("body", "").find("8526789_60000002") != std::string::npos;
    EXPECT_TRUE(secondPosition);
    const std::string out = rig.Output();
    EXPECT_NE(out.find("——已加载未保存到通讯录的群：暗群"), std::string::npos) << out;
    EXPECT_NE(out.find("——群“暗群”已加入导购群列表"), std::string::npos) << out;
    EXPECT_EQ(rig.Stop(), 0);
}

}  // namespace
}  // namespace kestrin::bot::testing
