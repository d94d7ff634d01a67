// kestrinctl ddk | auth | jinbao | wx login against a private kestrin-sim,
// which checks the sign, the token and the login cookie on its own.
#include <fstream>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "data/clock.h"
#include "support/sim_client.h"
#include "data/text.h"
#include "jinbao/ac_ini.h"
#include "jinbao/authorize.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/router_call.h"
#include "jinbao/token_exchange.h"
#include "platform/config.h"
#include "platform/secret_seal.h"
#include "sim_cli.h"
#include "support/qr_reader.h"
#include "support/temp_dir.h"

namespace kestrin::jinbao {
namespace {

using testing::CliHome;
using testing::CliResult;
using testing::SimServer;

std::string Describe(const CliResult& r) { return "exit " + std::to_string(r.exitCode) + "\nout: " + r.out + "\nerr: " + r.err; }

std::string DateFromToday(int days) {
    return ChinaDateText(ChinaDateOf(std::chrono::system_clock::now() + std::chrono::hours(24 * days)));
}

// A goods of 12.9 yuan with a 3-yuan coupon, on both lists.
constexpr const char* kGoodsConfig = R"({"jinbao":{"goods":[{"goodsId":424242,"goodsName":"测试\"引号\"杯",
    "categoryId":3,"minGroupPrice":12900,"couponDiscount":3000,"promotionRate":200,"soldQuantity":10,
    "couponRemainQuantity":5,"hot":true}]}})";

class CliSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sim.Problem(), "");
        config = platform::Config::Load(sim.ConfigFile());
        ASSERT_NE(sim.Control("config", kGoodsConfig).find("\"ok\""), std::string::npos);
    }

    // Authorizes home through the simulator's code, as the browser would hand it over.
    void Authorize(const CliHome& home) {
        const std::string code = nlohmann::json::parse(sim.Control("auth-code"), nullptr, false).value("code", "");
        ASSERT_FALSE(code.empty());
        const CliResult r = home.Run({"auth", "code", code});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
    }

    std::string Host() const { return config.Get("JinbaoWebHost"); }

    SimServer sim;
    platform::Config config = platform::Config::Defaults();
};

TEST_F(CliSim, AuthorizationExchangesTheCodeAndKeepsTheTokensSealed) {
    CliHome home(sim);
    CliResult r = home.Run({"auth", "url"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.lines.at(0).value("url", ""),
              AuthorizePageAddress(config.Get("OAuthAuthorizeUrl"), config.Get("OpenApiClientId"),
                                   config.Get("OAuthRedirectUri")));

    r = home.Run({"ddk", "pids"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("请先获取授权"), std::string::npos);

    const std::string code = nlohmann::json::parse(sim.Control("auth-code")).value("code", "");
    r = home.Run({"auth", "code", code});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);

    const auto exchanges = sim.Requests("/oauth/token");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].value("body", ""), TokenExchangeBody(OAuthSettings::From(config), code));
    bool jsonType = false;
    for (const auto& header : exchanges[0]["headers"])
        jsonType = jsonType || (header.value("name", "") == "Content-Type" &&
                                header.value("value", "") == "application/json; charset=UTF-8");
    EXPECT_TRUE(jsonType);

    const auto acIni = home.DataDir() / "ac.ini";
    const std::string raw = kestrin::testing::ReadFileBytes(acIni);
    platform::SecretSeal seal(home.KeyFile());
    const StoredTokens tokens = ReadAcIni(acIni, seal);
    ASSERT_FALSE(tokens.accessToken.empty());
    ASSERT_FALSE(tokens.refreshToken.empty());
    EXPECT_EQ(raw.find(tokens.accessToken), std::string::npos) << raw;
    EXPECT_EQ(raw.find(tokens.refreshToken), std::string::npos) << raw;
    EXPECT_NE(raw.find("1=KSEAL1:"), std::string::npos) << raw;
    EXPECT_EQ(tokens.tokenTime.size(), 10u);
    EXPECT_LE(std::llabs(std::stoll(tokens.tokenTime) - UnixSeconds(std::chrono::system_clock::now())), 60);

    // A used code brings no token, says why, and leaves ac.ini as it was.
    r = home.Run({"auth", "code", code});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("code已被使用"), std::string::npos) << r.err;
    EXPECT_EQ(kestrin::testing::ReadFileBytes(acIni), raw);

    // A code with quotes and line breaks is sent as one JSON string.
    const std::string hostile = "x\",\"redirect_uri\":\"evil\r\n&a=b\\";
    r = home.Run({"auth", "code", hostile});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const auto last = sim.Requests("/oauth/token").back();
    const auto body = nlohmann::json::parse(last.value("body", ""), nullptr, false);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.size(), 5u);
    EXPECT_EQ(body.value("code", ""), hostile);
}

TEST_F(CliSim, EveryRouterMethodIsAcceptedWithTheRightSecretAndRefusedWithAWrongOne) {
    CliHome home(sim);
    Authorize(home);

    CliResult r = home.Run({"ddk", "pids"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_GE(r.lines.size(), 2u);
    const std::string pid = r.lines[0].value("pid", "");
    const std::string number = std::to_string(r.lines[0].value("number", 0LL));
    EXPECT_EQ(pid, r.lines.back().value("pidPrefix", "") + "_" + number);

    r = home.Run({"ddk", "promo-url", number, "424242"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.lines.at(0).value("url", ""), r.lines.at(0).value("shortUrl", ""));
    EXPECT_NE(r.lines.at(0).value("url", ""), "");
    r = home.Run({"ddk", "promo-url", pid, "424242", "--wechat-link"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.lines.at(0).value("url", ""), r.lines.at(0).value("weAppWebViewShortUrl", ""));
    EXPECT_NE(r.lines.at(0).value("url", ""), "");

    r = home.Run({"ddk", "cms-sign", number});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.lines.at(0).value("sign", "").rfind(pid, 0), 0u) << r.out;

    r = home.Run({"ddk", "order", "181201-100000000000002"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.lines.at(0).value("promotionAmount", ""), "387");
    EXPECT_DOUBLE_EQ(r.lines.at(0).value("promotionYuan", 0.0), 3.87);
    // An order number from chat text cannot add parameters to the call.
    r = home.Run({"ddk", "order", "181201-1&order_sn=181201-100000000000002"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("订单不存在"), std::string::npos) << r.err;

    r = home.Run({"ddk", "orders", DateFromToday(-3), DateFromToday(2)});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.lines.back().value("totalCount", ""), "5");
    EXPECT_EQ(r.lines.size(), 6u);
    EXPECT_EQ(home.Run({"ddk", "orders", "2018-13-01", "2018-12-01"}).exitCode, 2);

    // The same calls with another client secret: the gateway refuses each sign.
    std::string configText = kestrin::testing::ReadFileBytes(sim.ConfigFile());
    const std::string secret = config.Get("OpenApiClientSecret");
    configText = ReplaceAll(configText, "OpenApiClientSecret=" + secret, "OpenApiClientSecret=" + secret + "0");
    kestrin::testing::WriteFileBytes(sim.ConfigFile(), configText);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ddk", "pids"}, {"ddk", "promo-url", pid, "424242"}, {"ddk", "cms-sign", pid},
          {"ddk", "order", "181201-100000000000002"}, {"ddk", "orders", DateFromToday(-3), DateFromToday(2)}}) {
        r = home.Run(args);
        EXPECT_EQ(r.exitCode, 1) << args[1] << "\n" << Describe(r);
        EXPECT_NE(r.err.find("签名验证失败"), std::string::npos) << args[1] << "\n" << r.err;
    }
}

// The keys of a router call's query, in order.
std::vector<std::string> RouterKeys(const nlohmann::json& entry) {
    std::vector<std::string> keys;
    const std::string path = entry.value("path", "");
    for (const std::string& piece : SplitText(path.substr(path.find('?') + 1), "&"))
        keys.push_back(piece.substr(0, piece.find('=')));
    return keys;
}

std::vector<nlohmann::json> RouterCalls(const SimServer& sim, std::string_view method) {
    std::vector<nlohmann::json> calls;
    for (const auto& entry : sim.Requests("/api/router"))
        if (entry.value("path", "").find("type=" + std::string(method) + "&") != std::string::npos)
            calls.push_back(entry);
    return calls;
}

TEST_F(CliSim, TodaysLinksGoBySignOnRegisteredPositionsAndGoodsIdModeKeepsTheOldRequest) {
    CliHome home(sim);
    Authorize(home);
    const std::string pid1 = "8526789_60000001", pid2 = "8526789_60000002";
    ASSERT_NE(sim.Control("config", R"({"openPlatform":{"unregisteredPids":["8526789_60000002"]}})").find("\"ok\""),
              std::string::npos);

    CliResult r = home.Run({"ddk", "authority"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(r.lines.size(), 3u) << r.out;
    EXPECT_TRUE(r.lines[0].value("registered", false));
    EXPECT_EQ(r.lines[1].value("pid", ""), pid2);
    EXPECT_FALSE(r.lines[1].value("registered", true));
    EXPECT_NE(r.lines[1].value("registrationLink", "").find("/r/"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(pid2), std::string::npos) << r.err;

    r = home.Run({"ddk", "promo-url", pid2, "424242"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("position not registered"), std::string::npos) << r.err;
    EXPECT_TRUE(RouterCalls(sim, kPromotionUrlMethod).empty());

    r = home.Run({"ddk", "promo-url", pid1, "424242"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    auto links = RouterCalls(sim, kPromotionUrlMethod);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(RouterKeys(links[0]),
              (std::vector<std::string>{"type", "data_type", "timestamp", "client_id", "access_token", "p_id",
                                        "goods_sign_list", "search_id", "generate_short_url", "generate_we_app",
                                        "sign"}));
    EXPECT_EQ(RouterCalls(sim, kGoodsSearchMethod).size(), 1u);

    // The platform of goods ids: exactly the old request, and no registration asked.
    std::string configText = kestrin::testing::ReadFileBytes(sim.ConfigFile());
    kestrin::testing::WriteFileBytes(sim.ConfigFile(), configText + "\r\nOpenApiGoodsIdentity=goods_id\r\n");
    ASSERT_NE(sim.Control("config", R"({"openPlatform":{"refuseGoodsId":false}})").find("\"ok\""), std::string::npos);
    const std::size_t checks = RouterCalls(sim, kAuthorityQueryMethod).size();
    r = home.Run({"ddk", "promo-url", pid2, "424242"});
    ASSERT_EQ(r.exitCode, 1) << Describe(r);  // the gateway itself refuses the unregistered position
    EXPECT_NE(r.err.find("position not registered"), std::string::npos) << r.err;
    r = home.Run({"ddk", "promo-url", pid1, "424242"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    links = RouterCalls(sim, kPromotionUrlMethod);
    EXPECT_EQ(RouterKeys(links.back()), (std::vector<std::string>{"type", "data_type", "timestamp", "client_id",
                                                                  "access_token", "p_id", "goods_id_list", "sign"}));
    EXPECT_NE(links.back().value("path", "").find("&p_id=" + pid1 + "&goods_id_list=%5B424242%5D&sign="),
              std::string::npos);
    EXPECT_EQ(RouterCalls(sim, kAuthorityQueryMethod).size(), checks);
}

TEST_F(CliSim, OrderPayTimesNoClockCanHoldAreShownEmpty) {
    CliHome home(sim);
    Authorize(home);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
    struct Case {
        long long payTime;
        std::string shown;
    };
    const std::vector<Case> cases = {{1543651200, "2018-12-01 16:00:00"},
                                     {9223372036854775807LL, ""},
                                     {-9223372036854775807LL, ""},
                                     {253402300800LL, ""}};
    nlohmann::json orders = nlohmann::json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        orders.push_back({{"order_sn", "181201-90000000000000" + std::to_string(i)},
                          {"p_id", "1_1"},
                          {"order_status_desc", "已成团"},
                          {"order_pay_time", cases[i].payTime},
                          {"order_modify_at", now - static_cast<long long>(cases.size() - i)}});
    }
    ASSERT_NE(sim.Control("config", nlohmann::json{{"openPlatform", {{"orders", orders}}}}.dump()).find("\"ok\""),
              std::string::npos);
    const CliResult r = home.Run({"ddk", "orders", DateFromToday(-1), DateFromToday(1)});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(r.lines.size(), cases.size() + 1) << r.out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(r.lines[i].value("payTime", "?"), cases[i].shown) << cases[i].payTime;
    }
}

TEST_F(CliSim, PositionsArePagedBy100WithOneTimestamp) {
    CliHome home(sim);
    Authorize(home);
    struct Case {
        int total;
        std::vector<std::string> pages;
    };
    for (const Case& c : {Case{100, {""}}, Case{150, {"", "1", "2"}}, Case{200, {"", "1", "2", "3"}}}) {
        ASSERT_NE(sim.Control("config", R"({"openPlatform":{"positionTotal":)" + std::to_string(c.total) + "}}")
                      .find("\"ok\""),
                  std::string::npos);
        const std::size_t before = sim.Requests("/api/router").size();
        const CliResult r = home.Run({"ddk", "pids"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_EQ(r.lines.back().value("count", 0), c.total);

        const auto calls = sim.Requests("/api/router");
        ASSERT_EQ(calls.size() - before, c.pages.size()) << c.total;
        std::string timestamp;
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            const std::string target = calls[before + i].value("path", "");
            const std::string page = TextBetween(target + "&", "&page=", "&");
            EXPECT_EQ(page, c.pages[i]) << target;
            const std::string stamp = TextBetween(target + "&", "&timestamp=", "&");
            if (i == 0) timestamp = stamp;
            EXPECT_EQ(stamp, timestamp) << target;
        }
    }
}

TEST_F(CliSim, AWrongTokenGetsThePlatformsError) {
    CliHome home(sim);
    platform::SecretSeal seal(home.KeyFile());
    ASSERT_TRUE(WriteAcIni(home.DataDir() / "ac.ini", seal, "not-a-token", "", "1765700000"));
    const CliResult r = home.Run({"ddk", "cms-sign", "1_2"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("access_token或client_id错误"), std::string::npos) << r.err;
}

TEST_F(CliSim, WithTheOpenPlatformTheJinbaoCommandsNeedNoLoginAndAskNoPassword) {
    CliHome home(sim);
    Authorize(home);
    const std::size_t since = sim.Journal().size();

    // No password is read (stdin is empty) and nothing is sent.
    CliResult r = home.Run({"jinbao", "login", "13800138000"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.lines.at(0).value("login", true), false);

    r = home.Run({"jinbao", "hot"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_GE(r.lines.size(), 2u);
    const auto found = std::find_if(r.lines.begin(), r.lines.end(), [](const nlohmann::json& line) {
        return line.value("goodsName", "") == "测试\"引号\"杯";
    });
    ASSERT_NE(found, r.lines.end()) << r.out;
    const nlohmann::json hot = *found;
    EXPECT_EQ(hot.value("unit", ""), "fen");
    EXPECT_EQ(hot.value("minGroupPrice", ""), "1290");
    EXPECT_EQ(hot.value("couponDiscount", ""), "300");
    EXPECT_FALSE(hot.value("goodsSign", "").empty());
    EXPECT_FALSE(hot.value("searchId", "").empty());

    r = home.Run({"jinbao", "goods", "--keyword", "\"引号\"", "--category", "3"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(r.lines.size(), 2u) << r.out;
    EXPECT_DOUBLE_EQ(r.lines[0].value("priceYuan", 0.0), 12.9);
    EXPECT_EQ(r.lines[0].value("goodsSign", ""), hot.value("goodsSign", ""));
    EXPECT_EQ(r.lines[1].value("count", 0), 1);

    r = home.Run({"jinbao", "stats", DateFromToday(-1), DateFromToday(0)});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(r.lines.at(0).at("clickNum").is_null()) << r.out;
    r = home.Run({"jinbao", "orders", "8526789_60000001", DateFromToday(-1), DateFromToday(0)});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);

    const std::vector<nlohmann::json> journal = sim.Journal();
    for (std::size_t i = since; i < journal.size(); ++i)
        EXPECT_EQ(journal[i].value("path", "").find("/network/api/"), std::string::npos) << journal[i].dump();
    EXPECT_FALSE(sim.Requests("/api/router").empty());
}

TEST_F(CliSim, PromoImageOfTheOpenPlatformIsDrawnToAFileWithThePromotionLinksCode) {
    CliHome home(sim);
    Authorize(home);
    const std::string pid = "8526789_60000001";
    CliResult r = home.Run({"ddk", "promo-url", pid, "424242"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string link = r.lines.at(0).value("url", "");
    ASSERT_NE(link, "");

    const kestrin::testing::TempDir out;
    const std::filesystem::path file = out.Path() / "poster.png";
    const std::size_t since = sim.Journal().size();
    r = home.Run({"jinbao", "promo-image", pid, "424242", "--out", file.string()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(r.lines[0].value("file", ""), file.string());
    EXPECT_FALSE(r.lines[0].contains("url"));
    const std::string png = kestrin::testing::ReadFileBytes(file);
    EXPECT_EQ(r.lines[0].value("bytes", 0u), png.size());
    const kestrin::testing::Image image = kestrin::testing::ReadPng(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(kestrin::testing::ReadQrCodes(image.get()), std::vector<std::string>{link});
    // Nothing of the Jinbao web site: goods.detail and the link through the router, the picture from its host.
    const std::vector<nlohmann::json> journal = sim.Journal();
    for (std::size_t i = since; i < journal.size(); ++i) {
        const nlohmann::json& e = journal[i];
        EXPECT_EQ(e.value("path", "").rfind("/network/api/", 0), std::string::npos) << e.value("path", "");
    }
}

TEST_F(CliSim, TheLoginCookieServesLaterRunsAndBodiesGoAsWritten) {
    kestrin::testing::UseJinbaoWebSource(sim.ConfigFile());
    CliHome home(sim);
    CliResult r = home.Run({"jinbao", "hot"});
    EXPECT_EQ(r.exitCode, 1) << "no login yet\n" << Describe(r);

    r = home.Run({"jinbao", "login", "13800138000"}, "wrong-password\n");
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("账号或密码错误"), std::string::npos) << r.err;
    r = home.Run({"jinbao", "login", "13800138000"}, "kestrin123\n");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.lines.at(0).value("message", ""), "登陆成功");

    // Separate runs from here on: only the stored cookie carries the login.
    r = home.Run({"jinbao", "hot"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].value("unit", ""), "fen");
    EXPECT_EQ(r.lines[0].value("minGroupPrice", ""), "1290");
    EXPECT_DOUBLE_EQ(r.lines[0].value("priceYuan", 0.0), 12.9);

    const std::string keyword = "\"引号\"";
    r = home.Run({"jinbao", "goods", "--keyword", keyword, "--category", "3"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].value("goodsId", ""), "424242");
    EXPECT_EQ(r.lines[0].value("unit", ""), "thousandth");
    EXPECT_EQ(r.lines[0].value("minGroupPrice", ""), "12900");
    EXPECT_DOUBLE_EQ(r.lines[0].value("priceYuan", 0.0), 12.9);
    EXPECT_DOUBLE_EQ(r.lines[0].value("couponYuan", 0.0), 3.0);

    r = home.Run({"jinbao", "goods", "--page", "2"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    const std::string pid = "8526789_60000001";
    r = home.Run({"jinbao", "orders", pid, DateFromToday(-3), DateFromToday(1)});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    r = home.Run({"jinbao", "stats", DateFromToday(-3), DateFromToday(1)});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.lines.at(0).value("payFeeAmount", ""), "");
    r = home.Run({"jinbao", "promo-image", pid, "424242"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);

    // Every body byte for byte, with the JSON type and the site's Host (and port).
    struct Expected {
        std::string path;
        std::string body;
    };
    const std::vector<Expected> expected{
        {std::string(kLoginPath), LoginBody("13800138000", "wrong-password")},
        {std::string(kLoginPath), LoginBody("13800138000", "kestrin123")},
        {std::string(kHotListPath), "{}"},
        {std::string(kGoodsListPath), GoodsListBody(1, 3, keyword)},
        {std::string(kGoodsListPath), R"({"pageSize":60,"pageNumber":2,"withCoupon":0,"sortType":0})"},
        {std::string(kSiteOrderListPath), SiteOrderListBody(DateFromToday(-3), DateFromToday(1), pid)},
        {std::string(kOrderStatsPath), OrderStatsBody(DateFromToday(-3), DateFromToday(1))},
        {std::string(kPromotionImagePath), PromotionImageBody(pid, "424242")},
    };
    std::vector<nlohmann::json> sent;
    for (auto& entry : sim.Journal())
        if (entry.value("path", "").rfind("/network/api/", 0) == 0) sent.push_back(std::move(entry));
    // The first hot-list call, made before the login, leads the journal.
    ASSERT_EQ(sent.size(), expected.size() + 1);
    EXPECT_EQ(GoodsListBody(1, 3, keyword), R"({"pageSize":60,"pageNumber":1,"withCoupon":0,"categoryId":3,"keyword":"\"引号\"","sortType":0})");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = sent[i + 1];
        EXPECT_EQ(entry.value("path", ""), expected[i].path);
        EXPECT_EQ(entry.value("body", ""), expected[i].body) << expected[i].path;
        EXPECT_EQ(entry.value("method", ""), "POST");
        EXPECT_EQ(entry.value("host", ""), Host());
        bool jsonType = false;
        for (const auto& header : entry["headers"])
            jsonType = jsonType || (header.value("name", "") == "Content-Type" &&
                                    header.value("value", "") == "application/json; charset=UTF-8");
        EXPECT_TRUE(jsonType) << expected[i].path;
    }
}

TEST_F(CliSim, PasswordsComeFromTheEnvironmentOrStdinOnly) {
    CliHome home(sim);
    CliResult r = home.Run({"jinbao", "login", "13800138000"}, "", {{"KESTRIN_JINBAO_PASSWORD", "kestrin123"}});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(home.Run({"jinbao", "login", "13800138000", "kestrin123"}).exitCode, 2);
    EXPECT_EQ(home.Run({"jinbao", "goods", "--page", "x"}).exitCode, 2);
    EXPECT_EQ(home.Run({"jinbao", "frobnicate"}).exitCode, 2);
}

// wx login prints the QR code, each change of the poll and the account;
// the next run reuses the saved session, and refused tickets end the login.
TEST(CliWxLogin, PrintsEachStepThenReusesTheSessionAndStopsWhenBlocked) {
    SimServer sim({"--auto-login", "0.3"});
    ASSERT_EQ(sim.Problem(), "");
    CliHome home(sim);
    CliResult r = home.Run({"wx", "login"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GE(r.lines.size(), 3u) << r.out;
    EXPECT_EQ(r.lines.front().value("event", ""), "qr");
    EXPECT_EQ(r.lines.front().value("file", ""), (home.DataDir() / "qr.png").string());
    EXPECT_TRUE(std::filesystem::exists(home.DataDir() / "qr.png"));
    std::vector<std::string> polls;
    for (std::size_t i = 1; i + 1 < r.lines.size(); ++i) {
        EXPECT_EQ(r.lines[i].value("event", ""), "poll") << r.lines[i].dump();
        polls.push_back(r.lines[i].value("state", ""));
    }
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back(), "confirmed");
    EXPECT_EQ(r.lines.back().value("event", ""), "login");
    EXPECT_EQ(r.lines.back().value("session", ""), "new");
    EXPECT_NE(r.lines.back().value("userName", ""), "");

    r = home.Run({"wx", "login"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(r.lines[0].value("session", ""), "reused");

    CliHome blocked(sim);
    sim.Control("block-login", R"({"blocked": true})");
    r = blocked.Run({"wx", "login"});
    EXPECT_EQ(r.exitCode, 1);
    // The server's own words, not the fixed text, when it gave a message.
    EXPECT_NE(r.err.find("此微信号已不允许登录网页微信"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("登录微信失败，微信被腾讯屏蔽网页登陆"), std::string::npos) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back().value("state", ""), "confirmed") << "no login line after refused tickets";
}

}  // namespace
}  // namespace kestrin::jinbao
