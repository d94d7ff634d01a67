#include <gtest/gtest.h>

#include "net/http_engine.h"
#include "net/http_request_object.h"
#include "net/page_request.h"
#include "net/page_request_ex.h"
#include "net/simple_page_request.h"

namespace kestrin::net {
namespace {

TEST(PageRequestHeaders, AppendsMissingDefaultsCaseSensitively) {
    EXPECT_EQ(PageRequestHeaders("https://h/x", "", ""),
              "Accept: */*\r\nReferer: https://h/x\r\nAccept-Language: zh-cn\r\n"
              "Content-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(PageRequestHeaders("https://h/x", "Content-Type: application/json; charset=UTF-8", ""),
              "Content-Type: application/json; charset=UTF-8\r\nAccept: */*\r\nReferer: https://h/x\r\n"
              "Accept-Language: zh-cn");
    // The searches are case-sensitive: a lower-case accept line gets another.
    EXPECT_EQ(PageRequestHeaders("u", "accept: x\r\nReferer: r\r\nAccept-Language: en\r\nContent-Type: t", "a=1"),
              "accept: x\r\nReferer: r\r\nAccept-Language: en\r\nContent-Type: t\r\nAccept: */*\r\nCookie: a=1");
    EXPECT_EQ(PageRequestHeaders("u", "Accept: a\r\nReferer: r\r\nAccept-Language: l\r\nContent-Type: t",
                                 "Cookie: a=1"),
              "Accept: a\r\nReferer: r\r\nAccept-Language: l\r\nContent-Type: t\r\nCookie: a=1");
}

TEST(PageRequestUserAgent, TakesTheCallersAgent) {
    EXPECT_EQ(PageRequestUserAgent(""), "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    EXPECT_EQ(PageRequestUserAgent("user-agent: X"), "X");
    EXPECT_EQ(PageRequestUserAgent("Accept: a\r\nUser-Agent:  Agent/1 \r\nX: y"), "Agent/1");
    EXPECT_EQ(PageRequestUserAgent("User-Agent: Last"), "Last");
}

TEST(PageRequestExHeaders, DefaultsInOrderAndTheirSearches) {
    EXPECT_EQ(PageRequestExHeaders("", ""),
              "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
              "Accept: text/html, application/xhtml+xml, */*\r\n"
              "Accept-Encoding: gbk, GB2312\r\n"
              "Accept-Language: zh-cn\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Cache-Control: no-cache\r\n");
    // accept in lower case suppresses the default Accept; content-type in
    // lower case does not suppress the default Content-Type.
    const std::string block = PageRequestExHeaders("accept: */*\r\ncontent-type: x", "s=1");
    EXPECT_EQ(block.find("Accept: text/html"), std::string::npos);
    EXPECT_NE(block.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_TRUE(block.ends_with("Cache-Control: no-cache\r\nCookie: s=1\r\n")) << block;
    EXPECT_TRUE(block.starts_with("accept: */*\r\ncontent-type: x\r\nUser-Agent: ")) << block;
}

TEST(SimplePageRequestHeaders, DefaultsAndBodyLines) {
    const std::string accept =
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
        "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
    EXPECT_EQ(SimplePageRequestHeaders("http://s/x", false, "", ""),
              accept + "Referer: http://s/x\r\nAccept-Language: zh-cn\r\n");
    EXPECT_EQ(SimplePageRequestHeaders("http://s/x", true, "", "a=1&b=2"),
              accept + "Referer: http://s/x\r\nAccept-Language: zh-cn\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n");
    // A POST without a body carries neither body line; searches ignore case.
    EXPECT_EQ(SimplePageRequestHeaders("u", true, "accept: a\r\nREFERER: r\r\n", ""),
              "accept: a\r\nREFERER: r\r\nAccept-Language: zh-cn\r\n");
}

TEST(RequestObjectHeaders, DefaultBlock) {
    const std::string agent = "User-Agent: Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "Chrome/51.0.2704.63 Safari/537.36";
    EXPECT_EQ(HttpRequestObject::DefaultHeaderBlock("", "https://wx/"),
              "Accept: */*\r\nReferer: https://wx/\r\nAccept-Language: zh-cn\r\n" + agent +
                  "\r\nContent-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(HttpRequestObject::DefaultHeaderBlock("Referer: https://r/", "https://wx/"),
              "Referer: https://r/\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n" + agent +
                  "\r\nContent-Type: application/x-www-form-urlencoded");
}

TEST(RequestObjectCookies, OnlyExactSetCookieLines) {
    EXPECT_EQ(HttpRequestObject::ResponseCookies("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\n"
                                                 "set-cookie: low=1\r\nSet-Cookie:  b=2 \r\n\r\n"),
              "a=1; b=2");
    EXPECT_EQ(HttpRequestObject::ResponseCookies("HTTP/1.1 200 OK\r\nContent-Type: x\r\n\r\n"), "");
    EXPECT_EQ(HttpRequestObject::ResponseCookies(""), "");
}

TEST(MetaCharset, FirstMatchWithinTheFirstKilobyte) {
    struct Case {
        std::string page;
        const char* charset;
    };
    const Case cases[] = {
        {R"(<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8"></head>)", "utf-8"},
        {R"(<META charset="GBK">)", "GBK"},
        {"<meta charset='big5'>", "big5"},
        {"<meta\ncharset=utf-8>", ""},                       // "." does not cross a line end
        {"<meta x charset=\"\" charset=gbk>", "gbk"},        // an empty value is passed over
        {"23\r\n", ""},
        {std::string(1020, ' ') + "<meta charset=utf-8>", ""},   // beyond the first 1,024 bytes
        {std::string("<meta charset=utf-8", 19).insert(5, 1, '\0'), ""},   // text ends at a zero byte
    };
    for (const Case& c : cases) EXPECT_EQ(MetaCharset(c.page), c.charset) << c.page;
}

TEST(DecodePageText, DecodesByTheNamedCharset) {
    const std::string gbkPage = "<meta charset=gbk>\xC4\xE3\xBA\xC3";   // 你好 in GBK
    EXPECT_EQ(DecodePageText(gbkPage), "<meta charset=gbk>你好");
    EXPECT_EQ(DecodePageText("<meta charset=utf-8>你好"), "<meta charset=utf-8>你好");
    EXPECT_EQ(DecodePageText("23"), "23");
    EXPECT_EQ(DecodePageText("<meta charset=nosuch>ok\xFF"), "<meta charset=nosuch>ok\xEF\xBF\xBD");
}

TEST(SplitHeaderLines, DropsEmptyLines) {
    EXPECT_EQ(SplitHeaderLines("A: 1\r\n\r\nB: 2\r\n"), (std::vector<std::string>{"A: 1", "B: 2"}));
    EXPECT_TRUE(SplitHeaderLines("").empty());
}

}  // namespace
}  // namespace kestrin::net
