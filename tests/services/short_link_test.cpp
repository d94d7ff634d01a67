// The short-link client's address and its reading of replies.
#include <gtest/gtest.h>

#include "net/http_engine.h"
#include "services/short_link.h"

namespace kestrin::services {
namespace {

TEST(ShortLink, TheAddressEncodesTheKeyAndTheLongUrl) {
    EXPECT_EQ(ShortLinkAddress({"https://s.test/short_url/shorten.json", "3271760578"},
                               "https://m.test/p?a=1&b=中"),
              "https://s.test/short_url/shorten.json?source=3271760578&url_long="
              "https%3A%2F%2Fm.test%2Fp%3Fa%3D1%26b%3D%E4%B8%AD");
    // A key from outside cannot add a parameter.
    EXPECT_EQ(ShortLinkAddress({"https://s.test/s", "1&url_long=x"}, "y"),
              "https://s.test/s?source=1%26url_long%3Dx&url_long=y");
}

TEST(ShortLink, AReplyWithoutAShortLinkSaysWhatCame) {
    struct Case {
        std::string body;
        FailureKind kind;
        std::string link;
        std::string text;
    };
    for (const Case& c : {Case{R"({"urls":[{"url_short":"http://t.test/a","url_long":"x"}]})", FailureKind::None,
                               "http://t.test/a", ""},
                          Case{R"({"error":"source paramter(appkey) is miss"})", FailureKind::BadReply, "",
                               R"({"error":"source paramter(appkey) is miss"})"},
                          Case{R"({"urls":[]})", FailureKind::BadReply, "", R"({"urls":[]})"},
                          Case{"", FailureKind::BadReply, "", "empty reply"}}) {
        const Result<std::string> link = ReadShortLink(c.body);
        EXPECT_EQ(link.outcome.kind, c.kind) << c.body;
        EXPECT_EQ(link.value, c.link) << c.body;
        EXPECT_EQ(link.outcome.errorText, c.text) << c.body;
    }
    EXPECT_EQ(ReadShortLink(std::string(500, 'x')).outcome.errorText.size(), 200u);
}

TEST(ShortLink, NoConnectionIsATransportFailure) {
    const net::HttpEngine engine;
    // Nothing listens on port 1 of the loopback address.
    const ShortLinkClient client(engine, {"http://127.0.0.1:1/short_url/shorten.json", "1"});
    EXPECT_TRUE(client.Configured());
    const Result<std::string> link = client.Shorten("https://m.test/p", {});
    EXPECT_EQ(link.outcome.kind, FailureKind::Transport);
    EXPECT_FALSE(link.outcome.errorText.empty());
    EXPECT_FALSE(ShortLinkClient(engine, {}).Configured());
}

}  // namespace
}  // namespace kestrin::services
