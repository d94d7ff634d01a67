/*
 * Sends requests through PageRequest, PageRequestEx and SimplePageRequest over real sockets to a
 * loopback server, then checks both sides: the result handed to the caller and the request the
 * server recorded. The fixture supplies the engine, the server's base addresses and a scratch
 * directory. Last() gives the latest recorded request, so it has to be read before the next one is
 * sent. Calls through one engine share its cookie store, which is why several tests log in first
 * and look at a later request.
 */
#include <sys/stat.h>

#include <map>

#include "data/text.h"
#include "loopback_fixture.h"
#include "net/page_request.h"
#include "net/page_request_ex.h"
#include "net/simple_page_request.h"

namespace kestrin::net {
namespace {

using PageRequestLoopback = LoopbackTest;

// Compares the header list as an ordered vector, so a header that moves fails the test just as a
// missing one does. The caller's own line comes straight after Host and ahead of the defaults.
TEST_F(PageRequestLoopback, PostCarriesTheBuiltHeadersInOrder) {
    PageRequestOptions options;
    options.method = 1;
    options.postText = R"({"keyword":"手机"})";
    options.extraHeaders = "Content-Type: application/json; charset=UTF-8";
    const std::string url = https_ + "/api?x=1";
    const PageResult result = PageRequest(*engine_, url, options);
    ASSERT_EQ(result.failure, HttpFailure::None) << result.errorText;
    EXPECT_EQ(result.body, "ok");
    EXPECT_EQ(result.status, 200);

    const sim::Request seen = Last();
    EXPECT_TRUE(seen.secure);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api?x=1");
    EXPECT_EQ(seen.body, options.postText);
    EXPECT_EQ(WireHeaders(seen), (std::vector<std::string>{
                                     "Host: " + https_.substr(8),
                                     "Content-Type: application/json; charset=UTF-8",
                                     "Accept: */*",
                                     "Referer: " + url,
                                     "Accept-Language: zh-cn",
                                     "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
                                     "Content-Length: " + std::to_string(options.postText.size()),
                                 }));
}

// A method number with no meaning falls back to GET, and the post text is then dropped without an
// error. Host letters are folded to lower case, while path and query keep theirs because servers
// may tell them apart.
TEST_F(PageRequestLoopback, UnknownMethodSendsGetToTheLowerCasedHost) {
    PageRequestOptions options;
    options.method = 7;
    options.postText = "ignored";
    options.extraHeaders = "user-agent: X";
    const std::string url = "HTTPS://NET.Kestrin.localhost:" + std::to_string(server_->HttpsPort()) + "/Q?A=B";
    const PageResult result = PageRequest(*engine_, url, options);
    ASSERT_EQ(result.failure, HttpFailure::None) << result.errorText;
    const sim::Request seen = Last();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/Q?A=B");
    EXPECT_EQ(seen.HostName(), kHost);
    EXPECT_EQ(seen.body, "");
    // An absent header reads as an empty string, so this says that the GET states no length at
    // all.
    EXPECT_EQ(seen.HeaderValue("Content-Length"), "");
    EXPECT_EQ(seen.HeaderValue("User-Agent"), "X");
    // The caller's lower-case "user-agent" takes the place of the default one. If the match minded
    // letter case, both would be sent and the count would be 7.
    EXPECT_EQ(WireHeaders(seen).size(), 6u);   // Host, the caller's agent and four defaults
}

TEST_F(PageRequestLoopback, CookieStoreKeepsLoginCookiesAcrossEngines) {
    // The login has to come first: it fills the engine's store, and the next call sends those
    // cookies back without being given any.
    ASSERT_EQ(PageRequest(*engine_, https_ + "/login").body, "welcome");
    const PageResult again = PageRequest(*engine_, https_ + "/whoami");
    EXPECT_NE(again.body.find("session=abc"), std::string::npos) << again.body;
    EXPECT_NE(again.body.find("temp=1"), std::string::npos) << again.body;

    const std::filesystem::path file = dir_ / "cookies.txt";
    const std::string stored = testing::ReadFileBytes(file);
    // The store is a Netscape format text file with tab-separated fields, in which the value
    // follows the name. Hence the tab in the search for "session\tabc".
    EXPECT_TRUE(stored.starts_with("# Netscape HTTP Cookie File")) << stored;
    EXPECT_NE(stored.find("session\tabc"), std::string::npos) << stored;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. A session cookie is as good as
    // a password, so only the owner may read the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The first engine is destroyed before the second one starts on the same options. The new
    // engine never logs in, so it can know "session=abc" only from the file. engine_ is empty from
    // here on and must not be dereferenced.
    engine_.reset();
    HttpEngine restarted(EngineOptions());
    EXPECT_NE(PageRequest(restarted, https_ + "/whoami").body.find("session=abc"), std::string::npos);
}

TEST_F(PageRequestLoopback, GivenCookiesBypassTheStoreAndMerge) {
    // Puts login cookies in the store, so that the exact Cookie header checked below proves they
    // were left out once the caller gave cookies.
    ASSERT_EQ(PageRequest(*engine_, https_ + "/login").body, "welcome");
    PageRequestOptions options;
    options.cookies = "mine=1; s=old";
    const PageResult result = PageRequest(*engine_, https_ + "/set-cookies", options);
    ASSERT_EQ(result.failure, HttpFailure::None) << result.errorText;
    EXPECT_EQ(Last().HeaderValue("Cookie"), "mine=1; s=old");
    // Merging puts the server's cookies first and then those of the caller's that were not
    // replaced: "s=old" gives way to "s=1", while "mine=1" has no counterpart and is appended.
    EXPECT_EQ(result.returnedCookies, "s=1; low=2; t=3; mine=1");
    EXPECT_EQ(result.cookies, "s=1; low=2; t=3; mine=1");
    EXPECT_NE(result.returnedHeaders.find("Set-Cookie: low=2"), std::string::npos);   // the name normalised

    // With merging off the two fields part: returnedCookies holds just what the server set, and
    // cookies is the caller's string unchanged, including the outdated "s=old".
    options.autoMergeCookies = false;
    const PageResult unmerged = PageRequest(*engine_, https_ + "/set-cookies", options);
    EXPECT_EQ(unmerged.returnedCookies, "s=1; low=2; t=3");
    EXPECT_EQ(unmerged.cookies, "mine=1; s=old");
}

TEST_F(PageRequestLoopback, RedirectsFollowedUnlessNoRedirect) {
    EXPECT_EQ(PageRequest(*engine_, https_ + "/redirect").body, "arrived");
    PageRequestOptions options;
    options.noRedirect = true;
    const PageResult held = PageRequest(*engine_, https_ + "/redirect", options);
    EXPECT_EQ(held.body, "moved");
    EXPECT_EQ(held.status, 302);
    // Looks for the beginning of the address only, since the Location goes on with a query.
    EXPECT_NE(held.returnedHeaders.find("Location: " + https_ + "/target"), std::string::npos);
}

TEST_F(PageRequestLoopback, FailuresGiveEmptyBytes) {
    EXPECT_TRUE(PageRequest(*engine_, "file:///etc/passwd").body.empty());
    const PageResult toFile = PageRequest(*engine_, https_ + "/to-file");   // a redirect may not leave http(s)
    EXPECT_EQ(toFile.failure, HttpFailure::BadUrl);
    EXPECT_TRUE(toFile.body.empty());
    // PageRequest throws away the part of a broken reply that did arrive, so a caller can't take
    // half a page for a whole one. PageRequestEx differs here and keeps the bytes.
    const PageResult truncated = PageRequest(*engine_, https_ + "/truncate");
    EXPECT_EQ(truncated.failure, HttpFailure::Read);
    EXPECT_TRUE(truncated.body.empty());
    // Relies on nothing listening on port 1 of the loopback address. The refused connection counts
    // as a failure to send.
    EXPECT_EQ(PageRequest(*engine_, "https://127.0.0.1:1/").failure, HttpFailure::Send);
}

TEST_F(PageRequestLoopback, ExReportsStatusLocationAndCookies) {
    PageRequestExOptions options;
    options.noRedirect = true;
    options.cookies = "old=1";
    const PageExResult result = PageRequestEx(*engine_, https_ + "/redirect", options);
    // errorText is filled for answered requests too, with the status code and phrase. A caller of
    // PageRequestEx can't treat a non-empty errorText as a failure.
    EXPECT_EQ(result.errorText, "302 Found");
    EXPECT_EQ(result.text, "moved");
    EXPECT_EQ(result.responseBytes, "moved");
    EXPECT_EQ(result.redirectUrl, https_ + "/target?pid=8526789_123&cid=1");
    // The same merge order as in PageRequest: what the server set, then the caller's cookies that
    // it did not replace.
    EXPECT_EQ(result.cookies, "r=1; old=1");
    EXPECT_EQ(Last().HeaderValue("Cookie"), "old=1");
    EXPECT_EQ(Last().HeaderValue("Accept-Encoding"), "gbk, GB2312");

    // The link check has to hold the redirect to see its Location. The pid is the value between
    // "pid=" and the next "&" of that address.
    const LinkCheckResult link = CheckPromotionLink(*engine_, https_ + "/redirect");
    EXPECT_EQ(link.pid, "8526789_123");
    EXPECT_EQ(link.location, https_ + "/target?pid=8526789_123&cid=1");

    PageRequestExOptions follow;
    EXPECT_EQ(PageRequestEx(*engine_, https_ + "/redirect", follow).text, "arrived");
    EXPECT_EQ(CheckPromotionLink(*engine_, https_ + "/target").pid, "");   // no redirect: nothing shown
}

TEST_F(PageRequestLoopback, ExSendsEachHeaderNameOnceTheLaterLineWinning) {
    PageRequestExOptions options;
    options.method = 1;
    options.postText = "{}";
    // Names the defaults do not recognise as present (other letter case, no
    // blank after the colon) and a caller's own repeated name.
    options.extraHeaders = "content-type: application/json\r\nUser-Agent:Agent/2\r\nX-A: 1\r\nx-a: 2";
    ASSERT_EQ(PageRequestEx(*engine_, https_ + "/api", options).errorText, "200 OK");
    const sim::Request seen = Last();
    // Keys are lower-cased before counting, so "X-A" and "x-a" fall into one entry and a repeat in
    // other letters shows up as 2.
    std::map<std::string, int> counts;
    for (const auto& header : seen.headers) ++counts[AsciiLower(header.name)];
    for (const auto& [name, count] : counts) EXPECT_EQ(count, 1) << name;
    // The defaults come after the caller's lines, so a default that failed to notice the caller's
    // header also beats it. That is why a JSON body goes out here with the form content type, and
    // why "Agent/2" is lost below.
    EXPECT_EQ(seen.HeaderValue("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.HeaderValue("User-Agent"), "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
    // Between two lines of the caller's own, the second wins: 1 is replaced by 2.
    EXPECT_EQ(seen.HeaderValue("X-A"), "2");
    EXPECT_EQ(seen.body, "{}");

    // A caller's content type in the usual spelling stays the only one.
    options.extraHeaders = "Content-Type: application/json; charset=UTF-8";
    PageRequestEx(*engine_, https_ + "/api", options);
    EXPECT_EQ(Last().HeaderValue("Content-Type"), "application/json; charset=UTF-8");
}

TEST_F(PageRequestLoopback, ExDecodesPagesByTheirMetaCharset) {
    const PageExResult utf8 = PageRequestEx(*engine_, https_ + "/utf8page");
    EXPECT_NE(utf8.text.find("<body>你好</body>"), std::string::npos) << utf8.text;
    const PageExResult gbk = PageRequestEx(*engine_, https_ + "/gbkpage");
    EXPECT_NE(gbk.text.find("<body>你好</body>"), std::string::npos) << gbk.text;
    // These four bytes are the same two characters in GBK, two bytes each. text is the converted
    // copy, and responseBytes stays as received for callers that need the original encoding.
    EXPECT_NE(gbk.responseBytes.find("\xC4\xE3\xBA\xC3"), std::string::npos);   // raw bytes untouched
    EXPECT_EQ(PageRequestEx(*engine_, https_ + "/version.txt").text, "ok");
}

TEST_F(PageRequestLoopback, ExFailureTexts) {
    PageRequestExOptions quick;
    // Keeps the held request from delaying the test: it gives up after one second.
    quick.timeoutSeconds = 1;
    struct Case {
        std::string url;
        const char* errorText;
    };
    // The number in the text tells how far the request got: 701 means the address was refused
    // before anything was sent, 711 that no connection was made, and 712 that the request went out
    // but no answer came.
    const Case cases[] = {
        {https_ + "/hold", "712 服务器未响应!"},     // sent, never answered
        {https_ + "/close", "712 服务器未响应!"},    // sent, connection dropped
        {"https://127.0.0.1:1/", "711 发送请求失败!"},
        {"file:///etc/passwd", "701 解析URL地址失败!"},
        {"ftp://" + std::string(kHost) + "/x", "701 解析URL地址失败!"},
        {"not a url", "701 解析URL地址失败!"},
    };
    for (const Case& c : cases) {
        const PageExResult result = PageRequestEx(*engine_, c.url, quick);
        EXPECT_EQ(result.errorText, c.errorText) << c.url;
        EXPECT_EQ(result.text, "") << c.url;
    }
    // A reply that breaks off keeps what arrived but stays a failure.
    const PageExResult truncated = PageRequestEx(*engine_, https_ + "/truncate", quick);
    EXPECT_EQ(truncated.errorText, "713 读取数据失败!");
    EXPECT_EQ(truncated.text, "");
    EXPECT_EQ(truncated.responseBytes, std::string(10, 'x'));
    // The headers had arrived before the body broke off, so their cookies are reported in spite of
    // the failure.
    EXPECT_EQ(truncated.returnedCookies, "p=1");
}

TEST_F(PageRequestLoopback, SimpleRequestOverPlainHttp) {
    SimplePageRequestOptions options;
    options.method = "post";
    options.postText = "a=1&b=2";
    const std::string url = http_ + "/short_url/shorten.json";
    SimplePageResult result = SimplePageRequest(*engine_, url, options);
    ASSERT_EQ(result.failure, HttpFailure::None) << result.errorText;
    EXPECT_EQ(result.body, "ok");
    // The result repeats the method in the caller's spelling, while the request line carries it in
    // capitals.
    EXPECT_EQ(result.method, "post");
    sim::Request seen = Last();
    EXPECT_FALSE(seen.secure);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "a=1&b=2");
    const std::vector<std::string> wire = WireHeaders(seen);
    // Has to stop the test on a mismatch, because the lines below index into the list and step
    // past its first two entries.
    ASSERT_EQ(wire.size(), 7u);
    EXPECT_TRUE(wire[1].starts_with("Accept: image/gif, "));
    EXPECT_EQ(std::vector<std::string>(wire.begin() + 2, wire.end()),
              (std::vector<std::string>{"Referer: " + url, "Accept-Language: zh-cn",
                                        "Content-Type: application/x-www-form-urlencoded",
                                        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)",
                                        "Content-Length: 7"}));
    EXPECT_TRUE(result.returnedHeaders.starts_with("HTTP/1.1 200"));

    // Without post text the method stays POST, but both headers that describe a body disappear.
    // HttpRequestObject behaves differently and states a length of 0.
    options.postText.clear();
    result = SimplePageRequest(*engine_, url, options);
    seen = Last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.HeaderValue("Content-Type"), "");
    EXPECT_EQ(seen.HeaderValue("Content-Length"), "");

    // An empty method becomes GET, and the result reports the method used instead of the empty
    // string.
    options.method = "";
    result = SimplePageRequest(*engine_, url, options);
    EXPECT_EQ(result.method, "GET");
    EXPECT_EQ(Last().method, "GET");
}

TEST_F(PageRequestLoopback, ProxiesAsConfigured) {
    // The loopback server stands in for an HTTP proxy: a proxied request
    // names the whole address in its request line.
    const std::string proxy = "127.0.0.1:" + std::to_string(server_->HttpPort());
    SimplePageRequestOptions options;
    options.proxy = proxy;
    // The answer "ok" comes from the loopback server although the address names another host and
    // port, so the request must have gone through the proxy. Each request here has its own port
    // and path, which keeps an older recorded one from matching.
    EXPECT_EQ(SimplePageRequest(*engine_, "http://elsewhere.kestrin.localhost:1/x", options).body, "ok");
    EXPECT_EQ(Last().target, "http://elsewhere.kestrin.localhost:1/x");

    PageRequestExOptions ex;
    ex.proxy = proxy;
    ex.proxyUser = "u";
    ex.proxyPassword = "p";
    EXPECT_EQ(PageRequestEx(*engine_, "http://elsewhere.kestrin.localhost:2/y", ex).text, "ok");
    // Basic credentials are the Base64 form of "u:p", the user and password joined by a colon.
    EXPECT_EQ(Last().HeaderValue("Proxy-Authorization"), "Basic dTpw");

    // Here the proxy belongs to the engine, so a plain PageRequest uses it with no option of its
    // own.
    HttpEngineOptions withProxy = EngineOptions();
    withProxy.proxy = proxy;
    HttpEngine proxied(withProxy);
    EXPECT_EQ(PageRequest(proxied, "http://elsewhere.kestrin.localhost:3/z").body, "ok");
    EXPECT_EQ(Last().target, "http://elsewhere.kestrin.localhost:3/z");
}

}  // namespace
}  // namespace kestrin::net
