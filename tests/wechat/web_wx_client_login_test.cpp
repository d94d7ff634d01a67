// Login, tickets and the session files, checked on the wire of a scripted server.
#include <gtest/gtest.h>

#include <optional>

#include "data/encoding.h"
#include "platform/config.h"
#include "support/temp_dir.h"
#include "wechat/wx_fake_server.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {
namespace {

using Lines = std::vector<std::string>;
// Holds the header name as well as the value, because HeaderLines returns whole "Name: value"
// lines.
constexpr const char* kUa =
        "User-Agent: Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/51.0.2704.63 "
        "Safari/537.36";

using LoginTest = FakeWxFixture;

// Runs one complete login and then compares what the server received, step by step. The clock is
// fixed, which is why 1543651200123 can be expected literally in the targets. Where a request did
// not arrive, at(0) throws and the test fails.
TEST_F(LoginTest, QrLoginTicketsAndInitOnTheWire) {
    LogIn();

    const auto root = server.Seen("/").at(0);
    EXPECT_EQ(root.HeaderValue("Cookie"), "");
    // Comparing the whole list pins the order of the headers and rules out extra ones.
    EXPECT_EQ(FakeWxServer::HeaderLines(root),
              (Lines{"Host: " + server.Host("wx"), "Accept: */*", "Referer: https://" + server.Host("wx") + "/",
                     "Accept-Language: zh-cn", kUa, "Content-Type: application/x-www-form-urlencoded"}));

    const auto jslogin = server.Seen("/jslogin").at(0);
    // The redirect address is percent-encoded inside the query, ':' as %3A and '/' as %2F, while
    // the separators of the outer query stay plain.
    EXPECT_EQ(jslogin.target, "/jslogin?appid=wx782c26e4c19acffb&redirect_uri=https%3A%2F%2F" + server.Host("wx2") +
                                      "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage&fun=new&lang=zh_CN&_=1543651200123");
    EXPECT_EQ(jslogin.HeaderValue("Cookie"), "MM_WX_NOTIFY_STATE=1");

    const auto poll = server.Seen("/cgi-bin/mmwebwx-bin/login").at(0);
    // The uuid goes into the query as received, with its "==" unescaped. The poll is sent to the
    // login host, but its Referer names wx2.
    EXPECT_EQ(poll.target,
              "/cgi-bin/mmwebwx-bin/login?loginicon=true&uuid=gZxzb0bBMw==&tip=0&r=-1722694480&_=1543651200123");
    EXPECT_EQ(poll.HeaderValue("Referer"), "https://" + server.Host("wx2") + "/");
    EXPECT_EQ(poll.host, server.Host("login.wx"));

    // The ticket page is fetched bare: no header block, no cookie, redirect not followed.
    const auto tickets = server.Seen("/cgi-bin/mmwebwx-bin/webwxnewloginpage").at(0);
    EXPECT_EQ(FakeWxServer::HeaderLines(tickets), (Lines{"Host: " + server.Host("wx2")}));
    // "/" was fetched once at the start, so a count of one shows that nothing led the client there
    // again.
    EXPECT_EQ(server.Seen("/").size(), 1u);

    const WxSession s = client.Session();
    EXPECT_EQ(s.webHost, server.Host("wx2"));
    EXPECT_EQ(s.pushHost, server.Host("webpush.wx2"));
    EXPECT_EQ(s.skey, "@crypt_14ae1b12_b73b");
    // The ticket is kept in its percent-encoded form. Requests differ in whether they paste it as
    // it stands, decode it or encode it again.
    EXPECT_EQ(s.passTicket, "xBeLm5Y%2BMq4n6Ty9r5jV1G");
    EXPECT_EQ(s.dataTicket, "gSf3Bq9d0bAAAA");
    // The cookies are kept as one ready header value, and webwxinit below sends exactly this
    // string.
    EXPECT_EQ(s.sessionCookies,
              "wxuin=2100000000; wxsid=VD8zLWHuIf1ik6Iy; webwx_data_ticket=gSf3Bq9d0bAAAA; webwx_auth_ticket=auth+1; "
              "MM_WX_NOTIFY_STATE=1");
    EXPECT_EQ(s.userName, "@me");
    EXPECT_EQ(s.syncKey, "1_651234567|1000_1543651200");
    EXPECT_EQ(s.clientVersion, "637863984");

    const auto init = server.Seen("/cgi-bin/mmwebwx-bin/webwxinit").at(0);
    EXPECT_EQ(init.method, "POST");
    // The stored ticket is pasted in unchanged: %2B stays %2B and is not encoded a second time.
    EXPECT_EQ(init.target, "/cgi-bin/mmwebwx-bin/webwxinit?r=-1747024806&lang=zh_CN&pass_ticket=xBeLm5Y%2BMq4n6Ty9r5jV1G");
    const Lines initHeaders = FakeWxServer::HeaderLines(init);
    // Guards the iterator range below, which would run past the end with fewer than seven headers.
    // Headers after the seventh are left open.
    ASSERT_GE(initHeaders.size(), 7u);
    EXPECT_EQ(Lines(initHeaders.begin(), initHeaders.begin() + 7),
              (Lines{"Host: " + server.Host("wx"), "Connection: keep-alive",
                     "Accept: application/json, text/plain, */*", kUa, "Content-Type: application/json;charset=UTF-8",
                     "Referer: https://" + server.Host("wx") + "/", "Cookie: " + s.sessionCookies}));
    const auto body = nlohmann::ordered_json::parse(init.body);
    // Uin is a JSON string here, whereas the status report in the desktop test sends it as a
    // number.
    EXPECT_EQ(body["BaseRequest"]["Uin"], "2100000000");
    EXPECT_EQ(body["BaseRequest"]["Sid"], "VD8zLWHuIf1ik6Iy");
    // Only the length of the device id is pinned, not its characters.
    EXPECT_EQ(body["BaseRequest"]["DeviceID"].get<std::string>().size(), 16u);
}

// The fixture's client is in web mode, the mode of the test above; config.ini
// chooses it only by name, and anything else is the desktop mode.
TEST(LoginMode, WebOnlyByNameDesktopOtherwise) {
    const std::vector<std::pair<std::optional<std::string>, WxLoginMode>> cases = {
            {std::nullopt, WxLoginMode::Desktop}, {"desktop", WxLoginMode::Desktop}, {"web", WxLoginMode::Web},
            {"WEB", WxLoginMode::Web},           {"", WxLoginMode::Desktop},        {"uos", WxLoginMode::Desktop}};
    for (const auto& [value, mode] : cases) {
        platform::Config config = platform::Config::Defaults();
        if (value) config.Set("WeChatLoginMode", *value);
        EXPECT_EQ(WebWxEndpoints::FromConfig(config).loginMode, mode) << value.value_or("(default)");
    }
}

// Uses a second client, because the mode is part of the endpoints handed to the constructor. The
// fixture's own client stays logged out, so the first request seen on each path is the desktop
// one.
TEST_F(LoginTest, DesktopModeNamesItselfOnEveryRequestAndTheTicketPage) {
    WebWxEndpoints endpoints = server.Endpoints();
    endpoints.loginMode = WxLoginMode::Desktop;
    WebWxClient desktop(engine, endpoints, seal, dir.Path(), clock);
    LogIn(desktop);

    // "?mod=desktop" belongs to the redirect address and is therefore encoded as %3Fmod%3Ddesktop.
    // Left plain, it would be read as part of the jslogin query.
    EXPECT_EQ(server.Seen("/jslogin").at(0).target,
              "/jslogin?appid=wx782c26e4c19acffb&redirect_uri=https%3A%2F%2F" + server.Host("wx2") +
                      "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage%3Fmod%3Ddesktop&fun=new&lang=zh_CN&_=1543651200123");
    const auto tickets = server.Seen("/cgi-bin/mmwebwx-bin/webwxnewloginpage").at(0);
    // In this mode the ticket page gets extra headers, unlike the bare request of the default
    // mode.
    EXPECT_EQ(tickets.HeaderValue("client-version"), "2.0.0");
    EXPECT_EQ(tickets.HeaderValue("extspam"), kDesktopExtspam);
    for (const char* path : {"/", "/jslogin", "/qrcode/gZxzb0bBMw==", "/cgi-bin/mmwebwx-bin/login",
                             "/cgi-bin/mmwebwx-bin/webwxnewloginpage", "/cgi-bin/mmwebwx-bin/webwxinit"})
        EXPECT_EQ(server.Seen(path).at(0).HeaderValue("User-Agent"), kDesktopUserAgent) << path;

    // After init: the status report, Code 3 from and to the account.
    server.Script("/cgi-bin/mmwebwx-bin/webwxstatusnotify", "{\"BaseResponse\": {\"Ret\": 0, \"ErrMsg\": \"\"}, \"MsgID\": \"7\"}");
    EXPECT_TRUE(desktop.NotifyStatus());
    const auto notify = server.Seen("/cgi-bin/mmwebwx-bin/webwxstatusnotify").at(0);
    EXPECT_EQ(notify.target, "/cgi-bin/mmwebwx-bin/webwxstatusnotify?lang=zh_CN&pass_ticket=xBeLm5Y%2BMq4n6Ty9r5jV1G");
    const auto body = nlohmann::ordered_json::parse(notify.body);
    EXPECT_EQ(body["Code"], 3);
    EXPECT_EQ(body["FromUserName"], "@me");
    EXPECT_EQ(body["ToUserName"], "@me");
    // The message id is the clock's time in milliseconds, sent as a number.
    EXPECT_EQ(body["ClientMsgId"], 1543651200123);
    EXPECT_EQ(body["BaseRequest"]["Uin"], 2100000000);

    // Push login: the stored uin and cookies; the uuid to poll, or the server's refusal.
    server.Script("/cgi-bin/mmwebwx-bin/webwxpushloginurl",
                  {Answer({}, R"({"ret":"0","msg":"all ok","uuid":"pUsh0bBMw=="})"),
                   Answer({}, R"({"ret":"1","msg":"不可用"})"), Answer({}, "<html>busy</html>")});
    // The three scripted answers are used up one per call: a uuid, a refusal and a page that is
    // not JSON.
    const Result<std::string> pushed = desktop.RequestPushLogin();
    EXPECT_EQ(pushed.value, "pUsh0bBMw==");
    // PollLogin takes no uuid from its caller, so the new one has to be stored in the session.
    EXPECT_EQ(desktop.Session().uuid, "pUsh0bBMw==");
    const auto push = server.Seen("/cgi-bin/mmwebwx-bin/webwxpushloginurl").at(0);
    EXPECT_EQ(push.host, server.Host("wx2"));
    EXPECT_EQ(push.target, "/cgi-bin/mmwebwx-bin/webwxpushloginurl?uin=2100000000");
    EXPECT_NE(push.HeaderValue("Cookie").find("webwx_auth_ticket=auth+1"), std::string::npos);
    // A ret of "1" counts as a refusal and its msg becomes the error text. The HTML answer cannot
    // be parsed, so it is a bad reply and not a refusal.
    const Outcome refused = desktop.RequestPushLogin().outcome;
    EXPECT_EQ(refused.kind, FailureKind::Refused);
    EXPECT_EQ(refused.errorText, "不可用");
    EXPECT_EQ(desktop.RequestPushLogin().outcome.kind, FailureKind::BadReply);
}

TEST_F(LoginTest, ScanGivesAvatarAndPrimaryHostGivesFirstPushHost) {
    // One answer per poll: still waiting, scanned with a picture, scanned without one, confirmed.
    // The picture is a data URL whose part after the comma is base64, and QUJD decodes to "ABC".
    server.Script("/cgi-bin/mmwebwx-bin/login",
                  {Answer({}, "window.code=408;"),
                   Answer({}, "window.code=201;window.userAvatar = 'data:img/jpg;base64,QUJD';"),
                   Answer({}, "window.code=201;"),
                   Answer({}, "window.code=200;\nwindow.redirect_uri=\"https://" + server.Host("wx") +
                                     "/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket=T\";")});
    EXPECT_EQ(client.PollLogin().value.state, LoginState::Waiting);
    const LoginPoll scanned = client.PollLogin().value;
    EXPECT_EQ(scanned.state, LoginState::Scanned);
    EXPECT_EQ(scanned.avatar, "ABC");
    EXPECT_EQ(client.GetHeadImage(), "ABC");
    EXPECT_EQ(client.PollLogin().value.state, LoginState::Scanned);  // scanned again without a picture: the avatar empties
    EXPECT_EQ(client.GetHeadImage(), "");
    const LoginPoll confirmed = client.PollLogin().value;
    EXPECT_EQ(confirmed.state, LoginState::Confirmed);
    EXPECT_EQ(confirmed.code, 200);
    // The push host is "webpush." in front of the host in the redirect address: wx gives
    // webpush.wx here, as wx2 gives webpush.wx2 in the first test.
    EXPECT_EQ(client.Session().pushHost, server.Host("webpush.wx"));

    server.Script("/cgi-bin/mmwebwx-bin/login", "window.code=400;");
    const LoginPoll expired = client.PollLogin().value;
    EXPECT_EQ(expired.state, LoginState::Expired);
    EXPECT_EQ(expired.code, 400);
}

// The login succeeds first, so there are tickets that the refusal could overwrite. The refusal is
// the non-zero ret in the page, and the skey of the first fetch has to survive it.
TEST_F(LoginTest, RefusedTicketsChangeNothing) {
    LogIn();
    server.Script("/cgi-bin/mmwebwx-bin/webwxnewloginpage",
                  "<error><ret>1203</ret><message>为了你的帐号安全，此微信号已不允许登录网页微信。</message></error>");
    const Outcome refused = client.FetchTickets();
    EXPECT_EQ(refused.kind, FailureKind::Refused);
    // The server's own words, as it sent them.
    EXPECT_EQ(refused.errorText, "为了你的帐号安全，此微信号已不允许登录网页微信。");
    EXPECT_EQ(client.Session().skey, "@crypt_14ae1b12_b73b");
}

TEST_F(LoginTest, SessionFilesAreSealedAndReadBack) {
    LogIn();  // InitSession saved the session
    const std::string stored = testing::ReadFileBytes(dir / "wx.data");
    EXPECT_TRUE(platform::SecretSeal::IsSealed(stored));
    // Neither the skey nor the data ticket may appear in the file as readable text.
    EXPECT_EQ(stored.find("@crypt_14ae1b12_b73b"), std::string::npos);
    EXPECT_EQ(stored.find("gSf3Bq9d0bAAAA"), std::string::npos);

    // Works on the same folder with the same seal, which it needs to open what the first client
    // stored. The session is read by the explicit LoadSession call, and the fields are then
    // compared one by one.
    WebWxClient again(engine, server.Endpoints(), seal, dir.Path(), clock);
    EXPECT_EQ(again.GetHeadImage(), "");
    again.LoadSession();
    const WxSession a = client.Session(), b = again.Session();
    EXPECT_EQ(b.skey, a.skey);
    EXPECT_EQ(b.wxuin, a.wxuin);
    EXPECT_EQ(b.wxsid, a.wxsid);
    EXPECT_EQ(b.webHost, a.webHost);
    EXPECT_EQ(b.pushHost, a.pushHost);
    EXPECT_EQ(b.sessionCookies, a.sessionCookies);
    EXPECT_EQ(b.dataTicket, a.dataTicket);
    EXPECT_EQ(b.passTicket, a.passTicket);
}

TEST_F(LoginTest, LegacyPlainFileLoadsAndBadFilesAreIgnored) {
    // The fixture is copied because SaveSession further down rewrites wx.data, and the original
    // has to stay a plain file for the next run.
    testing::WriteFileBytes(dir / "wx.data", testing::ReadFileBytes(testing::WindowsFixturesDir() / "wx.data"));
    testing::WriteFileBytes(dir / "head.img", "avatar-bytes");
    client.LoadSession();
    WxSession s = client.Session();
    EXPECT_EQ(s.skey, "@crypt_14ae1b12_b73ba2673448154847d6e3b8ef2d3c2a");
    EXPECT_EQ(s.wxuin, "2100000000");
    EXPECT_EQ(s.webHost, "wx2.qq.com");
    EXPECT_EQ(s.pushHost, "webpush.wx2.qq.com");
    EXPECT_EQ(s.dataTicket, "gSf3Bq9d0bAAAA");
    EXPECT_EQ(s.passTicket, "xBeLm5Y%2BMq4n6Ty9r5jV1G");
    EXPECT_EQ(client.GetHeadImage(), "avatar-bytes");

    // The next save seals it.
    ASSERT_TRUE(client.SaveSession());
    EXPECT_TRUE(platform::SecretSeal::IsSealed(testing::ReadFileBytes(dir / "wx.data")));

    // Seven lines, nine lines, a text starting with KSEAL1: and raw bytes are each turned down.
    // The last string is given its length because the zero byte would otherwise end it after two
    // characters.
    for (const std::string& bad : {std::string("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng"),
                                  std::string("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni"),
                                  std::string("KSEAL1:bm90IGEgc2VhbGVkIHZhbHVl"), std::string("\xff\xfe\x00garbage", 9)}) {
        testing::WriteFileBytes(dir / "wx.data", bad);
        client.LoadSession();
        // A file that is turned down leaves the session already in memory as it was.
        EXPECT_EQ(client.Session().skey, "@crypt_14ae1b12_b73ba2673448154847d6e3b8ef2d3c2a");
    }
    std::filesystem::remove(dir / "wx.data");
    std::filesystem::remove(dir / "head.img");
    // Missing files are treated differently: without wx.data the session in memory stays, while
    // without head.img the avatar becomes empty.
    client.LoadSession();
    EXPECT_EQ(client.Session().wxsid, "VD8zLWHuIf1ik6Iy");
    EXPECT_EQ(client.GetHeadImage(), "");
}

TEST_F(LoginTest, StopAbandonsAHeldPoll) {
    server.Script("/cgi-bin/mmwebwx-bin/login", {FakeWxServer::Reply{200, {}, "", true}});
    std::stop_source stop;
    std::jthread stopper([&] {
        // Waits until the server has the poll, so the stop meets a request under way and not one
        // still to be sent.
        server.WaitSeen("/cgi-bin/mmwebwx-bin/login", 1);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.PollLogin(stop.get_token()).outcome.kind, FailureKind::Stopped);
    // The bound is generous for slow machines. It is there to show that the stop ended the poll
    // and not some long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kestrin::wechat
