// The simulated Turing robot, short-link API, version file, pages and pictures.
#include <gtest/gtest.h>

#include "platform_sim.h"
#include "data/url_codec.h"

namespace kestrin::testing {
namespace {

// The tests use this key on a simulator that SetUp has just reset, so it is accepted without any
// configuration. The other two keys below are refused with different codes.
constexpr const char* kTuringKey = "0123456789abcdef0123456789abcdef";

class PlatformPagesTest : public PlatformSimTest {
protected:
    // Builds a complete request and lets dump() do the escaping, so quotes and backslashes in the
    // text still give valid JSON. ordered_json writes the members in the order they are assigned
    // here, starting with reqType; a plain json object would sort them by name.
    nlohmann::json Turing(const std::string& text, const std::string& key, const std::string& userId = "123453") const {
        nlohmann::ordered_json body;
        body["reqType"] = 0;
        body["perception"]["inputText"]["text"] = text;
        body["perception"]["inputImage"]["url"] = "imageUrl";
        body["perception"]["selfInfo"]["location"] = {{"city", "北京"}, {"province", "北京"}, {"street", "信息路"}};
        body["userInfo"]["apiKey"] = key;
        body["userInfo"]["userId"] = userId;
        return TuringRaw(body.dump());
    }
    // Sends the body exactly as given, which lets a test post text that is not JSON. A reply that
    // is not JSON comes back as a discarded value rather than an exception from the parser.
    nlohmann::json TuringRaw(const std::string& body) const {
        return ParseJson(sim_->Post(sim_->Http("turing.kestrin.localhost", "/openapi/api/v2"), body).body);
    }
};

TEST_F(PlatformPagesTest, TuringAnswersTextAndLinksAndRefusesBadKeysAndBodies) {
    const auto hello = Turing("你好 \"quoted\" \\ text", kTuringKey);
    EXPECT_EQ(hello["intent"]["code"], 10004);
    EXPECT_EQ(hello["results"][0]["values"]["text"], "你好呀");

    // The braces matter: replies becomes an array holding one rule object, and exhaustedKeys an
    // array holding one string.
    ASSERT_TRUE(sim_->Configure({{"turing", {{"replies", {{{"contains", "找"}, {"intent", 10018},
                                                            {"text", "亲，已帮你找到"}, {"url", "http://m.example.cn/x"}}}},
                                             {"exhaustedKeys", {"ffffffffffffffffffffffffffffffff"}}}}}));
    // The text contains 找, so the configured rule answers. With a url in the rule the link comes
    // first in results and the text moves to index 1, whereas the plain answer above had its text
    // at index 0.
    const auto link = Turing("帮我找手机", kTuringKey);
    EXPECT_EQ(link["intent"]["code"], 10018);
    EXPECT_EQ(link["results"][0]["resultType"], "url");
    EXPECT_EQ(link["results"][0]["values"]["url"], "http://m.example.cn/x");
    EXPECT_EQ(link["results"][1]["values"]["text"], "亲，已帮你找到");

    // Each request has one thing wrong: a key listed as exhausted, a key that is not known, an
    // empty user id, and a body whose stray quotes end the string early after "a".
    EXPECT_EQ(Turing("你好", "ffffffffffffffffffffffffffffffff")["intent"]["code"], 4003);
    EXPECT_EQ(Turing("你好", "not-a-key")["intent"]["code"], 4007);
    EXPECT_EQ(Turing("你好", kTuringKey, "")["intent"]["code"], 4100);
    EXPECT_EQ(TuringRaw("{\"reqType\":0,\"perception\":{\"inputText\":{\"text\":\"a\"b\"}}}")["intent"]["code"], 4000);
}

TEST_F(PlatformPagesTest, ShortLinkChecksTheSourceKeyAndRedirects) {
    // The link has its own & and percent escapes. Without UrlEncode its search_key would be read
    // as a parameter of the short-link call, and the comparison with url_long below would fail.
    const std::string longUrl = sim_->Https("mobile.kestrin.localhost", "/duo_cms_mall.html?pid=8526789_60000001&search_key=%E8%8A%92");
    const std::string api = sim_->Http("short.kestrin.localhost", "/short_url/shorten.json");
    const HttpReply ok = sim_->Get(api + "?source=3271760578&url_long=" + UrlEncode(longUrl));
    const auto body = ParseJson(ok.body);
    ASSERT_TRUE(body.contains("urls")) << ok.body;
    EXPECT_EQ(body["urls"][0]["result"], true);
    EXPECT_EQ(body["urls"][0]["url_long"], longUrl);
    // The 302 itself is visible because Get hands back the redirect instead of following it.
    const HttpReply redirect = sim_->Get(body["urls"][0]["url_short"].get<std::string>());
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.Header("Location"), longUrl);

    // The first address has a good link but a wrong source, so the refusal must come from the
    // source check. The last has a good source and fails on the link.
    for (const std::string& bad : {api + "?source=1&url_long=" + UrlEncode(longUrl), api + "?url_long=x",
                                   api + "?source=3271760578", api + "?source=3271760578&url_long=notalink"}) {
        const HttpReply refused = sim_->Get(bad);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_FALSE(ParseJson(refused.body).contains("urls")) << bad;
    }
}

TEST_F(PlatformPagesTest, VersionFileFollowsTheConfiguredText) {
    const std::string url = sim_->Https("pages.kestrin.localhost", "/version.txt");
    EXPECT_EQ(sim_->Get(url).body, "23");
    ASSERT_TRUE(sim_->Configure({{"pages", {{"versionText", "23.1"}}}}));
    EXPECT_EQ(sim_->Get(url).body, "23.1");
    // nullptr becomes JSON null, which is a valid setting that removes the file. The number 24
    // below is refused instead, so the version has to be text or null.
    ASSERT_TRUE(sim_->Configure({{"pages", {{"versionText", nullptr}}}}));
    EXPECT_EQ(sim_->Get(url).status, 404);
    EXPECT_FALSE(sim_->Configure({{"pages", {{"versionText", 24}}}}));
}

TEST_F(PlatformPagesTest, PagesAndGoodsPicturesAreServed) {
    for (const char* page : {"/download.html", "/promo.html", "/notice.html", "/help.html", "/pid-help.html",
                             "/turing-signup.html"}) {
        const HttpReply reply = sim_->Get(sim_->Https("pages.kestrin.localhost", page));
        EXPECT_EQ(reply.status, 200) << page;
        // The search leaves out the closing bracket so that a tag with attributes, such as a lang,
        // also matches.
        EXPECT_NE(reply.body.find("<html"), std::string::npos) << page;
    }
    const HttpReply goods = sim_->Get(sim_->Https("mobile.kestrin.localhost", "/goods.html?goods_id=21468300001"));
    EXPECT_NE(goods.body.find("海南贵妃芒果"), std::string::npos);
    const HttpReply picture = sim_->Get(sim_->Https("img.kestrin.localhost", "/goods/21468300001.png"));
    EXPECT_EQ(picture.status, 200);
    // These eight bytes are the PNG signature. The hex escape \x89 ends at P, which is no hex
    // digit, and substr on a shorter body gives a shorter string, so the check fails without
    // throwing.
    EXPECT_EQ(picture.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(sim_->Get(sim_->Https("img.kestrin.localhost", "/goods/1.png")).status, 404);
}

// Configure returns true only for status 200, so each line shows one bad value being turned down:
// an order with nothing but its number, a negative total, goods without an id, and keys given as a
// bare string.
TEST_F(PlatformPagesTest, MalformedConfigurationIsRefused) {
    EXPECT_FALSE(sim_->Configure({{"openPlatform", {{"orders", {{{"order_sn", "x"}}}}}}}));
    EXPECT_FALSE(sim_->Configure({{"openPlatform", {{"positionTotal", -1}}}}));
    EXPECT_FALSE(sim_->Configure({{"jinbao", {{"goods", {{{"goodsName", "no id"}}}}}}}));
    EXPECT_FALSE(sim_->Configure({{"turing", {{"keys", "abc"}}}}));
}

}  // namespace
}  // namespace kestrin::testing
