/*
 * Exercises HttpRequestObject against the loopback server: Open names the address, the headers and
 * cookie are set, Send does the exchange, and the getters read the stored reply. One object can go
 * round this cycle again. Other tests use the engine beneath it for stopping a call from another
 * thread, sharing between threads, certificate checks and the limit on reply size. DownloadBytes,
 * built for fetching whole files, is checked at the end.
 */
#include <future>
#include <thread>

#include "loopback_fixture.h"
#include "net/download.h"
#include "net/http_request_object.h"
#include "net/page_request.h"
#include "net/page_request_ex.h"

namespace kestrin::net {
namespace {

using RequestObjectLoopback = LoopbackTest;

// Holds the whole header line with its name, because WireHeaders yields lines in the form "Name:
// value".
const std::string kChromeAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/51.0.2704.63 "
    "Safari/537.36";

TEST_F(RequestObjectLoopback, DefaultHeadersAndCookieOnTheWire) {
    HttpRequestObject request(*engine_);
    const std::string bare = http_.substr(7) + "/cgi-bin/mmwebwx-bin/webwxinit?r=1";
    request.Open(bare);   // no scheme: http is assumed
    EXPECT_EQ(request.LastUrl(), "http://" + bare);
    request.SetHeaders();
    request.SetCookie("wxuin=7; wxsid=abc");
    request.Send();
    EXPECT_EQ(request.GetBodyText(), "ok");
    const sim::Request seen = Last();
    EXPECT_EQ(seen.method, "GET");
    // The form content type is among the defaults even for a GET. No Content-Length appears
    // because there is no body, and the cookie comes after the default headers.
    EXPECT_EQ(WireHeaders(seen), (std::vector<std::string>{
                                     "Host: " + http_.substr(7),
                                     "Accept: */*",
                                     "Referer: http://" + bare,
                                     "Accept-Language: zh-cn",
                                     kChromeAgent,
                                     "Content-Type: application/x-www-form-urlencoded",
                                     "Cookie: wxuin=7; wxsid=abc",
                                 }));

    // The same object serves the next request with fresh headers.
    const std::string upper = "HTTPS://" + https_.substr(8) + "/webwxsync";
    request.Open("POST", upper);   // a scheme in capitals is kept as it is
    EXPECT_EQ(request.LastUrl(), upper);
    // Only the first line of this block reaches the wire, with the blanks around its value
    // trimmed. The header without a value and the line without a colon are dropped, and no
    // defaults are added to a raw block.
    request.SetHeadersRaw("Content-Type:  application/json;charset=UTF-8 \r\n\r\nX-Empty:\r\nno colon");
    request.Send(R"({"BaseRequest":{}})");
    EXPECT_EQ(WireHeaders(Last()), (std::vector<std::string>{
                                       "Host: " + https_.substr(8),
                                       "Content-Type: application/json;charset=UTF-8",
                                       "Content-Length: 18",
                                   }));
    EXPECT_EQ(Last().body, R"({"BaseRequest":{}})");
}

TEST_F(RequestObjectLoopback, OnlyPostAndPutStateAnEmptyBody) {
    // One method and the Content-Length it must send when the body is empty.
    struct Case {
        const char* method;
        const char* contentLength;   // "" when the header must be absent
    };
    for (const Case c : {Case{"OPTIONS", ""}, Case{"GET", ""}, Case{"DELETE", ""}, Case{"POST", "0"},
                         Case{"PUT", "0"}}) {
        HttpRequestObject request(*engine_);
        request.Open(c.method, https_ + "/webwxuploadmedia?f=json");
        request.SetHeaders();
        request.SendBytes();
        // Stops on a failed request, since Last() would otherwise show the request of the previous
        // case.
        ASSERT_EQ(request.GetBodyText(), "ok") << c.method;
        const sim::Request seen = Last();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.HeaderValue("Content-Length"), c.contentLength) << c.method;
        // An empty body must not be announced as chunked either, which would be another way of
        // claiming that a body follows.
        EXPECT_EQ(seen.HeaderValue("Transfer-Encoding"), "") << c.method;
        EXPECT_EQ(seen.body, "") << c.method;
    }
}

TEST_F(RequestObjectLoopback, RedirectNotFollowedAndCookiesRead) {
    HttpRequestObject request(*engine_);
    request.Open(https_ + "/redirect");
    request.Send();
    EXPECT_EQ(request.Status(), 302);
    EXPECT_EQ(request.GetBodyText(), "moved");
    EXPECT_EQ(request.GetResponseCookies(), "r=1");

    // Reopening replaces the earlier reply, so "r=1" is gone from the cookies.
    request.Open(https_ + "/set-cookies");
    request.Send();
    EXPECT_EQ(request.GetResponseCookies(), "s=1; t=3");   // the lower-case header is not taken
}

TEST_F(RequestObjectLoopback, UploadsBytesAsTheyAre) {
    std::string picture(3 * 1024 * 1024, '\0');
    // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, zero
    // included: at i = 37 the product 259 wraps to 3. Text handling that stops at a zero or
    // changes line ends would show.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7);
    HttpRequestObject request(*engine_);
    request.Open("POST", https_ + "/webwxuploadmedia?f=json");
    request.SetHeadersRaw("Content-Type: multipart/form-data; boundary=x");
    request.SendBytes(picture);
    ASSERT_EQ(request.GetBodyText(), "ok");
    const sim::Request seen = Last();
    EXPECT_EQ(seen.body, picture);
    // Some HTTP clients add "Expect: 100-continue" to large uploads and then wait for the server's
    // consent. This body of 3 MiB must go out without it.
    EXPECT_EQ(seen.HeaderValue("Expect"), "");
    EXPECT_EQ(seen.HeaderValue("Accept"), "");   // nothing the caller did not set
}

TEST_F(RequestObjectLoopback, TimedOutRequestReadsEmpty) {
    HttpRequestObject request(*engine_);
    request.SetTimeouts(1000, 1000, 1000, 1000);
    request.Open(https_ + "/hold");
    request.Send();
    // The failure is read from Reply(). After it the getters give empty strings, so a caller
    // looking only at the text can't tell a timeout from an empty page.
    EXPECT_EQ(request.Reply().failure, HttpFailure::NoResponse);
    EXPECT_EQ(request.GetBodyText(), "");
    EXPECT_EQ(request.GetResponseCookies(), "");
    EXPECT_EQ(request.GetBodyBytes(), "");

    // Send without a preceding Open is tolerated and leaves an empty reply.
    HttpRequestObject unopened(*engine_);
    unopened.Send();
    EXPECT_EQ(unopened.GetBodyText(), "");
}

TEST_F(RequestObjectLoopback, StopTokenEndsALongPollAtOnce) {
    // Declared before the future and so destroyed after it. The future's destructor waits for the
    // thread, which may still be using the token.
    std::stop_source stop;
    // The async policy forces a thread of its own. A deferred call would start only at get(), and
    // the wait for the held request would be in vain.
    auto poll = std::async(std::launch::async, [&] {
        HttpRequestObject request(*engine_, stop.get_token());
        request.Open(https_ + "/hold");   // held far beyond the test: only the stop can end it
        request.Send();
        return request.Reply().failure;
    });
    // Waits until the server is holding the request, so the stop below meets a call in progress
    // and not one that has yet to begin.
    ASSERT_TRUE(WaitHeld());
    // Another thread sends while the long-poll waits.
    EXPECT_EQ(PageRequest(*engine_, https_ + "/other").body, "ok");
    stop.request_stop();
    EXPECT_EQ(poll.get(), HttpFailure::Stopped);

    std::stop_source already;
    already.request_stop();
    // A token stopped beforehand gives the same failure, although the server would answer this
    // address.
    EXPECT_EQ(engine_->Run(HttpCall{.url = https_ + "/x"}, already.get_token()).failure, HttpFailure::Stopped);
}

TEST_F(RequestObjectLoopback, ManyThreadsShareTheEngine) {
    ASSERT_EQ(PageRequest(*engine_, https_ + "/login").body, "welcome");
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 6; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        calls.push_back(std::async(std::launch::async, [&, i] {
            if (i % 2) return PageRequest(*engine_, https_ + "/whoami").body;
            HttpRequestObject request(*engine_);
            request.Open(https_ + "/set-cookies");
            request.Send();
            return request.GetResponseCookies();
        }));
    }
    for (int i = 0; i < 6; ++i) {
        const std::string got = calls[static_cast<std::size_t>(i)].get();
        if (i % 2) {
            // Searches instead of comparing, as the store may hold other cookies beside the
            // session one. The request object's list below is compared whole.
            EXPECT_NE(got.find("session=abc"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, "s=1; t=3");
        }
    }
}

TEST_F(RequestObjectLoopback, CertificateNeedsTheExtraCa) {
    HttpEngineOptions systemOnly = EngineOptions();
    // Leaves only the system's authorities, which do not vouch for the test server's certificate.
    // The refusal comes during the handshake, before any request is sent, so it is reported as a
    // failure to send.
    systemOnly.extraCaFile.clear();
    HttpEngine strict(systemOnly);
    EXPECT_EQ(PageRequestEx(strict, https_ + "/x").errorText, "711 发送请求失败!");
    EXPECT_EQ(PageRequest(strict, https_ + "/x").failure, HttpFailure::Send);
    EXPECT_EQ(PageRequestEx(*engine_, https_ + "/x").errorText, "200 OK");

    HttpEngineOptions broken = EngineOptions();
    broken.extraCaFile = dir_ / "missing.pem";
    // A CA file that can't be loaded does not make the constructor throw. The engine exists, and
    // SetupError() tells what went wrong.
    EXPECT_NE(HttpEngine(broken).SetupError(), "");
}

TEST_F(RequestObjectLoopback, ReplyLargerThanTheCapFails) {
    HttpEngineOptions small = EngineOptions();
    small.maxBodyBytes = 1000;
    HttpEngine capped(small);
    const PageResult page = PageRequest(capped, https_ + "/big");
    // The 5000 byte reply passes the cap of 1000 and counts as a read failure. The caller gets
    // nothing, not the first 1000 bytes.
    EXPECT_EQ(page.failure, HttpFailure::Read);
    EXPECT_TRUE(page.body.empty());
    EXPECT_EQ(PageRequestEx(capped, https_ + "/big").errorText, "713 读取数据失败!");
    EXPECT_EQ(PageRequest(*engine_, https_ + "/big").body.size(), 5000u);
}

TEST_F(RequestObjectLoopback, DownloadBytes) {
    const DownloadResult big = DownloadBytes(*engine_, https_ + "/big");
    EXPECT_TRUE(big.ok);
    EXPECT_EQ(big.bytes, std::string(5000, 'b'));
    EXPECT_EQ(DownloadBytes(*engine_, https_ + "/redirect").bytes, "arrived");
    const DownloadResult missing = DownloadBytes(*engine_, https_ + "/missing");
    // A completed exchange is not enough for ok: a 404 fails, keeps its status for the caller, and
    // gives no bytes, so an error page can't be saved as the file.
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.bytes.empty());
    EXPECT_FALSE(DownloadBytes(*engine_, "file:///etc/passwd").ok);
    EXPECT_FALSE(DownloadBytes(*engine_, "file:///etc/passwd").errorText.empty());
}

}  // namespace
}  // namespace kestrin::net
