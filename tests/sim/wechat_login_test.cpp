#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "wx_client.h"

namespace kestrin::sim::testing {
namespace {

std::string DecodeBase64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        auto index = kAlphabet.find(c);
        if (index == std::string::npos) break;
        value = (value << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

class WeChatLoginTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.Start({"--long-poll", "0.3"})) << sim_.Error(); }
    SimProcess sim_;
    WxClient client_{sim_};
};

TEST_F(WeChatLoginTest, ConfigNamesEverySimulatedEndpoint) {
    const std::string port = std::to_string(sim_.Port());
    EXPECT_EQ(sim_.ConfigValue("WebWxPrimaryHost"), "wx.kestrin.localhost:" + port);
    EXPECT_EQ(sim_.ConfigValue("WebWxPushHost2"), "webpush.wx2.kestrin.localhost:" + port);
    EXPECT_EQ(sim_.ConfigValue("OpenApiClientId"), "kestrinsimclient0001");
    EXPECT_EQ(sim_.ConfigValue("ExtraCaFile"), sim_.CaFile().string());
    const std::string httpPort = sim_.ConfigValue("SimHttpPort");
    ASSERT_FALSE(httpPort.empty());
    EXPECT_EQ(sim_.ConfigValue("TuringApiUrl"), "http://turing.kestrin.localhost:" + httpPort + "/openapi/api/v2");
    // The certificate names the file host too.
    EXPECT_TRUE(sim_.Send("OPTIONS", sim_.Url("file.wx.kestrin.localhost", "/cgi-bin/mmwebwx-bin/webwxuploadmedia?f=json"),
                          "", {}).Ok());
}

TEST_F(WeChatLoginTest, QrLoginRunsThroughWaitingScannedConfirmedAndTickets) {
    HttpReply root = sim_.Get(sim_.Url("wx.kestrin.localhost", "/"));
    EXPECT_EQ(root.status, 200);
    EXPECT_FALSE(root.Header("Set-Cookie").empty());

    const std::string uuid = client_.JsLogin();
    ASSERT_FALSE(uuid.empty());
    HttpReply qr = sim_.Get(sim_.Url("login.weixin.kestrin.localhost", "/qrcode/" + uuid));
    ASSERT_EQ(qr.status, 200);
    EXPECT_EQ(qr.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(sim_.Get(sim_.Url("login.weixin.kestrin.localhost", "/qrcode/unknown==")).status, 404);

    EXPECT_EQ(client_.Poll(uuid).body, "window.code=408;");
    EXPECT_EQ(sim_.Control("confirm", {{"uuid", uuid}}).status, 409);  // not scanned yet

    ASSERT_EQ(sim_.Control("scan", {{"uuid", uuid}}).status, 200);
    HttpReply scanned = client_.Poll(uuid);
    ASSERT_EQ(scanned.body.rfind("window.code=201;window.userAvatar = 'data:img/jpg;base64,/9j/", 0), 0u) << scanned.body;
    EXPECT_EQ(DecodeBase64(Between(scanned.body, "base64,", "'")).substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(client_.Poll(uuid).body, "window.code=408;");  // the scan is reported once

    ASSERT_EQ(sim_.Control("confirm", {}).status, 200);  // the latest QR code by default
    HttpReply confirmed = client_.Poll(uuid);
    const std::string redirect = Between(confirmed.body, "window.redirect_uri=\"", "\"");
    EXPECT_EQ(confirmed.body.rfind("window.code=200;\nwindow.redirect_uri=\"", 0), 0u);
    EXPECT_EQ(redirect.rfind(sim_.Url("wx2.kestrin.localhost", "/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket="), 0), 0u);
    EXPECT_NE(redirect.find("@qrticket_0&uuid=" + uuid + "&lang=zh_CN&scan="), std::string::npos);

    HttpReply tickets = sim_.Get(redirect, kDesktopHeaders);
    EXPECT_EQ(tickets.status, 301);
    EXPECT_EQ(tickets.Header("Location"), sim_.Url("wx2.kestrin.localhost", "/"));
    EXPECT_EQ(Between(tickets.body, "<ret>", "</ret>"), "0");
    EXPECT_EQ(Between(tickets.body, "<skey>", "</skey>").rfind("@crypt_", 0), 0u);
    // The pass ticket comes percent-encoded, as the real ticket page sends it.
    EXPECT_NE(Between(tickets.body, "<pass_ticket>", "</pass_ticket>").find("%2B"), std::string::npos);
    std::vector<std::string> cookieNames;
    for (const auto& [name, value] : tickets.headers)
        if (name == "Set-Cookie") {
            cookieNames.push_back(value.substr(0, value.find('=')));
            EXPECT_NE(value.find("; Domain="), std::string::npos);
            EXPECT_NE(value.find("; Expires="), std::string::npos);
        }
    EXPECT_EQ(cookieNames, (std::vector<std::string>{"wxuin", "wxsid", "wxloadtime", "mm_lang", "webwx_data_ticket",
                                                     "webwxuvid", "webwx_auth_ticket"}));

    // The ticket is good once; the QR code is spent.
    EXPECT_NE(Between(sim_.Get(redirect, kDesktopHeaders).body, "<ret>", "</ret>"), "0");
    EXPECT_EQ(client_.Poll(uuid).body, "window.code=400;");
}

TEST_F(WeChatLoginTest, AHeldPollAnswersAsSoonAsTheCodeIsScanned) {
    ASSERT_TRUE(sim_.ControlJson("config", {{"longPollSeconds", 20}})["ok"].get<bool>());
    const std::string uuid = client_.JsLogin();
    auto started = std::chrono::steady_clock::now();
    auto poll = std::async(std::launch::async, [&] { return client_.Poll(uuid); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(sim_.Control("scan", {}).status, 200);
    HttpReply scanned = poll.get();
    EXPECT_EQ(scanned.body.rfind("window.code=201;", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(WeChatLoginTest, ABlockedAccountGetsRet1203AndNoSessionCookies) {
    ASSERT_EQ(sim_.Control("block-login", {}).status, 200);
    const std::string uuid = client_.JsLogin();
    sim_.Control("scan", {});
    sim_.Control("confirm", {});
    HttpReply tickets = sim_.Get(Between(client_.Poll(uuid).body, "window.redirect_uri=\"", "\""), kDesktopHeaders);
    EXPECT_EQ(Between(tickets.body, "<ret>", "</ret>"), "1203");
    EXPECT_NE(tickets.body.find("不允许登录网页微信"), std::string::npos);
    EXPECT_TRUE(tickets.Header("Set-Cookie").empty());
}

// Today's service: plain web login is refused with the server's own words, the
// desktop mode only with its headers; jslogin is taken by GET and POST alike.
TEST_F(WeChatLoginTest, OnlyTheDesktopModeWithItsHeadersGetsTickets) {
    const struct {
        const char* name;
        bool desktop;
        std::vector<std::string> headers;
        bool refusePlainWeb;
        const char* ret;
    } cases[] = {
            {"plain web", false, {}, true, "1203"},
            {"desktop without its headers", true, {}, true, "1203"},
            {"desktop with one header", true, {"client-version: 2.0.0"}, true, "1203"},
            {"desktop", true, kDesktopHeaders, true, "0"},
            {"plain web allowed", false, {}, false, "0"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sim_.Control("config", {{"refusePlainWeb", c.refusePlainWeb}}).status, 200);
        const std::string uuid = client_.JsLogin(c.desktop);
        ASSERT_EQ(sim_.Control("scan", {{"uuid", uuid}}).status, 200) << c.name;
        ASSERT_EQ(sim_.Control("confirm", {{"uuid", uuid}}).status, 200) << c.name;
        HttpReply tickets = sim_.Get(Between(client_.Poll(uuid).body, "window.redirect_uri=\"", "\""), c.headers);
        EXPECT_EQ(Between(tickets.body, "<ret>", "</ret>"), c.ret) << c.name;
        if (std::string(c.ret) != "0") {
            EXPECT_FALSE(Between(tickets.body, "<message>", "</message>").empty()) << c.name;
            EXPECT_TRUE(tickets.Header("Set-Cookie").empty()) << c.name;
        }
    }
    HttpReply posted = sim_.Send("POST",
                                 sim_.Url("login.wx.kestrin.localhost",
                                          "/jslogin?appid=wx782c26e4c19acffb&fun=new&lang=zh-CN&redirect_uri=https://" +
                                                  client_.Host("wx.kestrin.localhost") +
                                                  "/cgi-bin/mmwebwx-bin/webwxnewloginpage?mod=desktop"),
                                 "", {});
    EXPECT_NE(posted.body.find("window.QRLogin.uuid = \""), std::string::npos) << posted.body;
}

TEST_F(WeChatLoginTest, ACodeExpiresAfterItsLifetime) {
    ASSERT_EQ(sim_.Control("config", {{"qrLifetimeSeconds", 0.5}}).status, 200);
    const std::string uuid = client_.JsLogin();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client_.Poll(uuid).body, "window.code=408;");  // held 0.3 s, still alive
    EXPECT_EQ(client_.Poll(uuid).body, "window.code=400;") << "the held poll reports the expiry";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(sim_.Control("scan", {{"uuid", uuid}}).status, 409);
}

TEST_F(WeChatLoginTest, JsLoginWantsTheWebAppIdAndRedirect) {
    HttpReply reply = sim_.Get(sim_.Url("login.wx.kestrin.localhost", "/jslogin?appid=wx0000&fun=new&lang=zh_CN&_=1"));
    EXPECT_EQ(reply.body.find("window.QRLogin.uuid"), std::string::npos);
    EXPECT_NE(reply.body.find("window.QRLogin.code = 400"), std::string::npos);
}

TEST(WeChatAutoLoginTest, AutoLoginScansAndConfirmsAfterTheQrCodeIsFetched) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--auto-login", "0", "--long-poll", "3"})) << sim.Error();
    WxClient client(sim);
    const std::string uuid = client.JsLogin();
    ASSERT_EQ(sim.Get(sim.Url("login.weixin.kestrin.localhost", "/qrcode/" + uuid)).status, 200);
    EXPECT_EQ(client.Poll(uuid).body.rfind("window.code=201;", 0), 0u);
    EXPECT_EQ(client.Poll(uuid).body.rfind("window.code=200;", 0), 0u);
}

}  // namespace
}  // namespace kestrin::sim::testing
