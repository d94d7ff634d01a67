// kestrinctl post run / post broadcast against a private kestrin-sim, checked
// on the wire through the simulator's journal.
#include <fstream>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>
#include <set>

#include "data/digest.h"
#include "support/sim_client.h"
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
using ::testing::ElementsAre;

constexpr const char* kToken = "posting-test-token";
constexpr const char* kGoodsA = "21468300001";
constexpr const char* kGoodsB = "21468307920";

class PostCliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim = std::make_unique<SimServer>(std::vector<std::string>{"--auto-login", "0", "--long-poll", "0.3"});
        ASSERT_EQ(sim->Problem(), "");
        // The posting's requests as they go with the web site's goods and its login.
        kestrin::testing::UseJinbaoWebSource(sim->ConfigFile());
        ASSERT_NE(sim->Control("config", json{{"contacts",
                                               {{{"IsGroup", true}, {"NickName", "群A"}},
                                                {{"IsGroup", true}, {"NickName", "群B"}},
                                                {{"IsGroup", true}, {"NickName", "群C"}}}},
                                              {"openPlatform", {{"accessTokens", {kToken}}}}}
                                                 .dump()),
                  "");
        // These posts go through the Jinbao web site's promotion picture.
        std::ofstream(sim->ConfigFile(), std::ios::app) << "JinbaoSource=web\n";
        home = std::make_unique<CliHome>(*sim);
        platform::SecretSeal seal(home->KeyFile());
        ASSERT_TRUE(jinbao::WriteAcIni(home->DataDir() / "ac.ini", seal, kToken, "refresh", "1700000000"));
        ASSERT_EQ(home->Run({"jinbao", "login", "13800138000"}, "kestrin123\n").exitCode, 0);
        const CliResult login = home->Run({"wx", "login"});
        ASSERT_EQ(login.exitCode, 0) << login.err;
    }
    static void TearDownTestSuite() {
        home.reset();
        sim.reset();
    }

    void SetUp() override {
        since = sim->Journal().size();
        std::filesystem::remove(home->DataDir() / "tg.ini");
    }

    // The journal since the test began, as "METHOD path-without-query".
    std::vector<json> Entries() const {
        auto all = sim->Journal();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(since, all.size())), all.end()};
    }
    static std::string Path(const json& e) {
        const std::string target = e["path"];
        return target.substr(0, target.find('?'));
    }
    static std::string Body(const json& e) {
        const std::string body = e["body"];
        return e["bodyEncoding"] == "base64" ? Base64Decode(body).value_or("") : body;
    }
    static bool HasHeader(const json& e, const std::string& name) {
        for (const auto& h : e["headers"])
            if (h["name"] == name) return true;
        return false;
    }
    // Requests of the posting itself: router, Jinbao picture, pictures and sends.
    std::vector<std::string> Wire() const {
        std::vector<std::string> out;
        for (const auto& e : Entries()) {
            const std::string path = Path(e);
            if (path == "/api/router" || path == "/network/api/promotion/createPromotionImage" ||
                path.rfind("/goods/", 0) == 0 || path.rfind("/promotion/", 0) == 0 ||
                path.find("/webwxsend") != std::string::npos || path.find("/webwxuploadmedia") != std::string::npos)
            {
                std::string line = e["method"].get<std::string>() + " " + path;
                if (path == "/api/router") {
                    const std::string target = e["path"];
                    const auto at = target.find("type=") + 5;
                    line += " " + target.substr(at, target.find('&', at) - at);
                }
                out.push_back(line);
            }
        }
        return out;
    }
    std::vector<std::string> SentTexts() const {
        std::vector<std::string> out;
        for (const auto& e : Entries())
            if (Path(e).find("/webwxsendmsg") != std::string::npos && Path(e).find("img") == std::string::npos)
                out.push_back(json::parse(Body(e))["Msg"]["Content"]);
        return out;
    }
    static std::vector<json> Events(const CliResult& r, const std::string& event) {
        std::vector<json> out;
        for (const auto& line : r.lines)
            if (line.value("event", "") == event) out.push_back(line);
        return out;
    }
    CliResult Post(std::vector<std::string> args) const {
        args.insert(args.begin(), {"post", "run"});
        return home->Run(args);
    }

    static std::unique_ptr<SimServer> sim;
    static std::unique_ptr<CliHome> home;
    std::size_t since = 0;
};

std::unique_ptr<SimServer> PostCliTest::sim;
std::unique_ptr<CliHome> PostCliTest::home;

TEST_F(PostCliTest, TwoGroupsBoundToTwoPositionsGetTwoLinks) {
    ASSERT_TRUE(jinbao::WriteGroupPid(home->DataDir() / "tg.ini", "群B", "群推广位2"));
    const CliResult r = Post({"--group", "群A", "--group", "群B", "--goods", kGoodsA, "--mode", "text",
                              "--group-interval", "0", "--set", "postCouponTemplateEdit={商品名称} {商品链接}",
                              "--set", "postNoCouponTemplateEdit={商品名称} {商品链接}"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    std::vector<std::string> pids;
    for (const auto& e : Entries())
        if (Path(e) == "/api/router" && e["path"].get<std::string>().find("prom.url.generate") != std::string::npos) {
            const std::string target = e["path"];
            const auto at = target.find("p_id=") + 5;
            pids.push_back(target.substr(at, target.find('&', at) - at));
        }
    EXPECT_THAT(pids, ElementsAre("8526789_60000001", "8526789_60000002"));
    const auto texts = SentTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0], texts[1]);
    EXPECT_NE(texts[0].find("https://"), std::string::npos) << texts[0];
    EXPECT_EQ(Events(r, "status").at(0)["status"], "已发单");
    EXPECT_EQ(Events(r, "stop").at(0)["reason"], "done");
}

TEST_F(PostCliTest, EachModeSendsExactlyItsRequestsInOrder) {
    const std::string linkCall = "POST /api/router pdd.ddk.oauth.goods.prom.url.generate";
    const std::vector<std::string> link = {linkCall};
    const std::vector<std::string> picture = {"OPTIONS /cgi-bin/mmwebwx-bin/webwxuploadmedia",
                                              "POST /cgi-bin/mmwebwx-bin/webwxuploadmedia",
                                              "POST /cgi-bin/mmwebwx-bin/webwxsendmsgimg"};
    const std::string text = "POST /cgi-bin/mmwebwx-bin/webwxsendmsg";
    const std::string qr = "POST /network/api/promotion/createPromotionImage";
    const std::string goodsPicture = std::string("GET /goods/") + kGoodsA + ".png";
    const std::string qrPicture = std::string("GET /promotion/") + kGoodsA + "_8526789_60000001.png";
    struct Case {
        const char* mode;
        std::vector<std::string> wire;
    };
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Case cases[] = {
            {"image-text", join({link, {goodsPicture}, picture, {text}})},
            {"text", join({link, {text}})},
            {"qr", join({link, {qr, qrPicture}, picture})},
            {"qr-text", join({link, {qr, qrPicture}, picture, {text}})},
    };
    for (const Case& c : cases) {
        since = sim->Journal().size();
        const CliResult r = Post({"--group", "群A", "--goods", kGoodsA, "--mode", c.mode, "--group-interval", "0"});
        ASSERT_EQ(r.exitCode, 0) << c.mode << r.err;
        auto wire = Wire();
        // The goods look-up and session opening come first; the posting begins at its link.
        const auto first = std::find(wire.begin(), wire.end(), linkCall);
        EXPECT_EQ(std::vector<std::string>(first, wire.end()), c.wire) << c.mode;
        for (const auto& e : Entries()) {
            if (Path(e) != "/network/api/promotion/createPromotionImage") continue;
            EXPECT_EQ(Body(e), std::string(R"({"pid":"8526789_60000001","goodsId":")") + kGoodsA +
                                           R"(","multiGroup":"false"})");
        }
    }
}

TEST_F(PostCliTest, AnEmptyLinkIsAskedForOnceMoreWithTheSameAddress) {
    ASSERT_NE(sim->Control("config", json{{"openPlatform",
                                           {{"forcedErrors",
                                             {{{"type", "pdd.ddk.oauth.goods.prom.url.generate"}, {"code", 50000}}}}}}}
                                             .dump()),
              "");
    const CliResult r = Post({"--group", "群A", "--goods", kGoodsA, "--mode", "text", "--group-interval", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<json> router;
    for (const auto& e : Entries())
        if (Path(e) == "/api/router" && e["path"].get<std::string>().find("prom.url.generate") != std::string::npos)
            router.push_back(e);
    ASSERT_EQ(router.size(), 2u);
    EXPECT_EQ(router[1]["path"], router[0]["path"]);
    EXPECT_EQ(router[1]["method"], "POST");
    EXPECT_EQ(Body(router[1]), "");
    EXPECT_FALSE(HasHeader(router[1], "Content-Type"));
    EXPECT_EQ(SentTexts().size(), 1u);
    EXPECT_EQ(Events(r, "status").at(0)["status"], "已发单");
}

TEST_F(PostCliTest, ARiskRefusalOfTheLinkIsNotAskedAgainAndTheLogSaysIt) {
    ASSERT_NE(sim->Control("config", json{{"openPlatform",
                                           {{"riskCodes", {{"pdd.ddk.oauth.goods.prom.url.generate", 70034}}}}}}
                                             .dump()),
              "");
    const CliResult r = Post({"--group", "群A", "--goods", kGoodsA, "--mode", "text", "--group-interval", "0"});
    ASSERT_NE(sim->Control("config", json{{"openPlatform", {{"riskCodes", json::object()}}}}.dump()), "");
    EXPECT_EQ(r.exitCode, 1);
    int linkCalls = 0;
    for (const auto& e : Entries())
        if (Path(e) == "/api/router" && e["path"].get<std::string>().find("prom.url.generate") != std::string::npos)
            ++linkCalls;
    EXPECT_EQ(linkCalls, 1);
    EXPECT_NE((r.out + r.err).find("商品链接获取失败"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("risk control"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(SentTexts().empty());
}

TEST_F(PostCliTest, ALinkThatFailsTwiceStopsPosting) {
    const json forced = {{"type", "pdd.ddk.oauth.goods.prom.url.generate"}, {"code", 50000}};
    ASSERT_NE(sim->Control("config", json{{"openPlatform", {{"forcedErrors", {forced, forced}}}}}.dump()), "");
    const CliResult r = Post({"--group", "群A", "--group", "群B", "--goods", kGoodsA, "--goods", kGoodsB,
                              "--mode", "text", "--group-interval", "0", "--goods-interval", "0.05"});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(Events(r, "message").size(), 1u);
    EXPECT_EQ(Events(r, "message")[0]["text"], "无法获取到商品链接，请检查拼多多是否登陆成功");
    EXPECT_EQ(Events(r, "stop").at(0)["reason"], "link");
    EXPECT_TRUE(Events(r, "status").empty());  // the goods stays waiting
    EXPECT_TRUE(SentTexts().empty());
}

TEST_F(PostCliTest, AMissingPositionSkipsTheRemainingGroupsAndPostingGoesOn) {
    ASSERT_TRUE(jinbao::WriteGroupPid(home->DataDir() / "tg.ini", "群B", "已删除的推广位"));
    const CliResult r = Post({"--group", "群A", "--group", "群B", "--group", "群C", "--goods", kGoodsA, "--goods",
                              kGoodsB, "--mode", "text", "--group-interval", "0", "--goods-interval", "0.05"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto messages = Events(r, "message");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["text"], "推广位设置有问题，请检查");
    std::vector<std::string> sentTo;
    for (const auto& s : Events(r, "send")) sentTo.push_back(s["group"].get<std::string>() + " " + s["goodsId"].get<std::string>());
    EXPECT_THAT(sentTo, ElementsAre(std::string("群A ") + kGoodsA, std::string("群A ") + kGoodsB));
    ASSERT_EQ(Events(r, "status").size(), 2u);
    EXPECT_EQ(Events(r, "stop").at(0)["reason"], "done");
}

TEST_F(PostCliTest, TickFiltersAtTheirBoundaryThroughSettings) {
    const CliResult goods = home->Run({"jinbao", "goods", "--keyword", kGoodsA});
    ASSERT_EQ(goods.exitCode, 0);
    const double percent = goods.lines.at(0)["promotionPercent"];
    const std::string equal = json(percent).dump();
    const std::string above = json(percent + 0.1).dump();
    struct Case {
        std::string threshold;
        const char* status;
        std::size_t texts;
    };
    for (const Case& c : {Case{equal, "已发单", 1}, Case{above, "已过滤", 0}}) {
        since = sim->Journal().size();
        const CliResult r = Post({"--group", "群A", "--goods", kGoodsA, "--mode", "text", "--group-interval", "0",
                                  "--set", "filterPromotionRateCheck=1", "--set", "minPromotionRateEdit=" + c.threshold});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Events(r, "status").at(0)["status"], c.status) << c.threshold;
        EXPECT_EQ(SentTexts().size(), c.texts) << c.threshold;
    }
}

TEST_F(PostCliTest, DryRunComposesWithLinksAndSendsNothing) {
    const CliResult r = Post({"--group", "群A", "--goods", kGoodsA, "--group-interval", "0", "--dry-run"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto sends = Events(r, "send");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0]["kind"], "image");
    EXPECT_EQ(sends[1]["kind"], "text");
    EXPECT_TRUE(sends[1]["dryRun"].get<bool>());
    // No receipt: nothing reached a server.
    for (const auto& send : sends) EXPECT_FALSE(send.contains("msgId") || send.contains("clientMsgId")) << send;
    EXPECT_NE(sends[1]["text"].get<std::string>().find("https://mobile.kestrin.localhost"), std::string::npos);
    for (const auto& w : Wire()) EXPECT_EQ(w.find("webwx"), std::string::npos) << w;
}

TEST_F(PostCliTest, GoodsFromJsonLines) {
    const CliResult goods = home->Run({"jinbao", "goods", "--keyword", kGoodsB});
    ASSERT_EQ(goods.exitCode, 0);
    since = sim->Journal().size();
    const CliResult r = home->Run({"post", "run", "--group", "群A", "--goods-file", "-", "--mode", "text",
                                   "--group-interval", "0"},
                                  goods.out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Events(r, "status").at(0)["goodsId"], kGoodsB);
    EXPECT_EQ(SentTexts().size(), 1u);
}

TEST_F(PostCliTest, BroadcastToThreeGroupsWithItsPauses) {
    const CliResult goods = home->Run({"jinbao", "goods", "--keyword", kGoodsA});
    const std::string imageUrl = goods.lines.at(0)["goodsImageUrl"];
    since = sim->Journal().size();
    const CliResult r = home->Run({"post", "broadcast", "--group", "群A", "--group", "群B", "--group", "群C",
                                   "--image", imageUrl, "--interval", "0.01", "今晚八点 {商品名称}"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> events;
    for (const auto& line : r.lines)
        events.push_back(line["event"].get<std::string>() + (line.contains("kind") ? " " + line["kind"].get<std::string>() : "") +
                         (line.contains("group") ? " " + line["group"].get<std::string>() : ""));
    EXPECT_THAT(events, ElementsAre("send image 群A", "send text 群A", "pause", "send image 群B", "send text 群B",
                                    "pause", "send image 群C", "send text 群C", "pause", "summary"));
    const json summary = Events(r, "summary").at(0);
    EXPECT_EQ(summary["groups"], 3);
    EXPECT_EQ(summary["taken"], 3);
    EXPECT_TRUE(summary["missed"].empty());
    // Each send prints the server's receipt, one message id of its own.
    std::set<std::string> msgIds;
    for (const auto& send : Events(r, "send")) {
        EXPECT_TRUE(send.contains("clientMsgId")) << send;
        if (send.contains("msgId")) msgIds.insert(send["msgId"].get<std::string>());
    }
    EXPECT_EQ(msgIds.size(), 6u);
    EXPECT_THAT(SentTexts(), ElementsAre("今晚八点 {商品名称}", "今晚八点 {商品名称}", "今晚八点 {商品名称}"));
    std::size_t pictures = 0;
    for (const auto& w : Wire()) pictures += w.rfind("GET /goods/", 0) == 0;
    EXPECT_EQ(pictures, 3u);  // fetched again for every group
}

TEST_F(PostCliTest, ADropWithoutReloginLeavesTheGoodsAfterItWaitingAndFailsTheRun) {
    // The second text send meets the session's end; nothing logs in again.
    const std::string send = "/cgi-bin/mmwebwx-bin/webwxsendmsg";
    ASSERT_NE(sim->Control("fault", json{{"path", send}, {"action", "pass"}}.dump()), "");
    ASSERT_NE(sim->Control("fault", json{{"path", send}, {"action", "lose-session"}}.dump()), "");
    const CliResult r = Post({"--group", "群A", "--goods", kGoodsA, "--goods", kGoodsB, "--mode", "text",
                              "--group-interval", "0", "--goods-interval", "0.05"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto statuses = Events(r, "status");
    ASSERT_EQ(statuses.size(), 1u) << r.out;  // the goods after the drop stays "未发单"
    EXPECT_EQ(statuses[0]["goodsId"], kGoodsA);
    EXPECT_EQ(statuses[0]["status"], "已发单");
    const auto summaries = Events(r, "summary");
    ASSERT_EQ(summaries.size(), 1u) << r.out;
    EXPECT_EQ(summaries[0]["posted"], 1);
    EXPECT_EQ(summaries[0]["notPosted"], 1);
    ASSERT_EQ(summaries[0]["missed"].size(), 1u);
    const json missed = summaries[0]["missed"][0];
    EXPECT_EQ(missed["goodsId"], kGoodsB);
    EXPECT_EQ(missed["group"], "群A");
    EXPECT_NE(missed["error"].get<std::string>().find("session lost"), std::string::npos) << missed;
    EXPECT_NE(r.err.find("未发到群A"), std::string::npos) << r.err;
    // The next commands need a session again.
    ASSERT_EQ(home->Run({"wx", "login"}).exitCode, 0);
}

TEST_F(PostCliTest, APictureOverTheServersLimitLeavesItsGoodsNotPosted) {
    // The goods picture comes back larger than webwxuploadmedia takes.
    const std::string picture = std::string("/goods/") + kGoodsA + ".png";
    ASSERT_NE(sim->Control("fault", json{{"path", picture}, {"body", std::string((20u << 20) + 1, 'x')}}.dump()), "");
    const CliResult r = Post({"--group", "群A", "--goods", kGoodsA, "--mode", "image-text", "--group-interval", "0"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto sends = Events(r, "send");
    ASSERT_EQ(sends.size(), 2u) << r.out;
    EXPECT_EQ(sends[0]["kind"], "image");
    EXPECT_FALSE(sends[0]["ok"].get<bool>());
    EXPECT_NE(sends[0]["error"].get<std::string>().find("too large"), std::string::npos) << sends[0];
    // The text went: the goods owes 群A its picture and is not marked posted.
    const auto statuses = Events(r, "status");
    ASSERT_EQ(statuses.size(), 1u) << r.out;
    EXPECT_EQ(statuses[0]["status"], "部分发单（未到：群A）");
    for (const auto& w : Wire()) EXPECT_EQ(w.find("webwxuploadmedia"), std::string::npos) << w;
    EXPECT_EQ(Events(r, "summary").at(0)["missed"].at(0)["group"], "群A");
}

TEST_F(PostCliTest, AGroupOutsideTheAddressBookThatWebwxinitTellsOfIsPostedTo) {
    ASSERT_NE(sim->Control("config", json{{"contacts",
                                           {{{"IsGroup", true}, {"NickName", "群A"}},
                                            {{"IsGroup", true}, {"NickName", "群B"}},
                                            {{"IsGroup", true}, {"NickName", "群C"}},
                                            {{"IsGroup", true}, {"NickName", "暗群"}, {"saved", false},
                                             {"announce", "init"}}}}}
                                             .dump()),
              "");
    const CliResult r = Post({"--group", "暗群", "--goods", kGoodsA, "--mode", "text", "--group-interval", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto sends = Events(r, "send");
    ASSERT_EQ(sends.size(), 1u) << r.out << r.err;
    EXPECT_EQ(sends[0]["group"], "暗群");
    EXPECT_TRUE(sends[0]["ok"].get<bool>()) << sends[0];
    EXPECT_EQ(Events(r, "status").at(0)["status"], "已发单");
}

TEST_F(PostCliTest, BroadcastOfAnEmptyText) {
    const CliResult r = home->Run({"post", "broadcast", "--group", "群A", ""});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Events(r, "message").at(0)["text"], "请输入文字，文字不能为空");
    EXPECT_NE(r.err.find("请输入文字，文字不能为空"), std::string::npos);
    EXPECT_TRUE(SentTexts().empty());
}

TEST_F(PostCliTest, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
            {"post", "run", "--goods", kGoodsA},
            {"post", "run", "--group", "群A"},
            {"post", "run", "--group", "群A", "--goods", kGoodsA, "--goods-file", "-"},
            {"post", "run", "--group", "群A", "--goods", kGoodsA, "--mode", "video"},
            {"post", "run", "--group", "群A", "--goods", kGoodsA, "--goods-interval", "soon"},
            {"post", "run", "--group", "群A", "--goods", kGoodsA, "--set", "noSuchControl=1"},
            {"post", "broadcast", "--group", "群A"},
            {"post", "broadcast", "hello"},
            {"post", "publish"},
    };
    for (const auto& args : cases) EXPECT_EQ(home->Run(args).exitCode, 2) << ::testing::PrintToString(args);
}

}  // namespace
}  // namespace kestrin::posting
