// The simulated authorization page and token endpoint.
#include <gtest/gtest.h>

#include <ctime>

#include "platform_sim.h"
#include "data/url_codec.h"

namespace kestrin::testing {
namespace {

// The tests act as a client of the authorization code flow. CodeFromPage reads a code from the
// link on the authorization page, CodeBody puts it into a token request with the client id and
// secret, and Exchange posts that request and returns the reply as JSON. A code may be delivered
// to the in-window address, but the exchange has to name the registered one. Codes and refresh
// tokens work once, while a refused exchange leaves the code usable. Some tests take their code
// from sim_->AuthCode() instead of the page.
constexpr const char* kClientId = "kestrinsimclient0001";
constexpr const char* kSecret = "kestrinsimsecret00000000000000001";

class OAuthTest : public PlatformSimTest {
protected:
    std::string Registered() const { return sim_->Https("pages.kestrin.localhost", "/oauth/callback"); }
    // Has no path, so the address the code arrives at goes on with "/?code=".
    std::string InWindow() const { return sim_->Https("redirect.kestrin.localhost", ""); }

    // Returns the body without looking at the HTTP status, so a refusal can be read through
    // error_response in the same way as tokens are.
    nlohmann::json Exchange(const nlohmann::json& body) const {
        return ParseJson(sim_->Post(sim_->Https("open-api.kestrin.localhost", "/oauth/token"), body.dump(),
                                    {"Content-Type: application/json; charset=UTF-8"})
                             .body);
    }
    nlohmann::json CodeBody(const std::string& code, const std::string& redirect,
                            const std::string& secret = kSecret) const {
        // Key order as the client writes it; the endpoint must not depend on it anyway.
        nlohmann::ordered_json body;
        body["client_id"] = kClientId;
        body["client_secret"] = secret;
        body["grant_type"] = "authorization_code";
        body["code"] = code;
        body["redirect_uri"] = redirect;
        return nlohmann::json::parse(body.dump());
    }
    // Opens the authorization page for a redirect URI and follows its link's address text.
    std::string CodeFromPage(const std::string& redirect, std::string* landing) const {
        // The redirect address is itself a query value here, so its colon and slashes have to be
        // encoded.
        const HttpReply page = sim_->Get(sim_->Https("jinbao.kestrin.localhost", "/open.html?client_id=") +
                                         kClientId + "&redirect_uri=" + UrlEncode(redirect) +
                                         "&response_type=code");
        EXPECT_EQ(page.status, 200) << page.body;
        const std::string marker = "id=\"authorize\" href=\"";
        const std::size_t start = page.body.find(marker);
        // A page without the link gives an empty code and leaves landing untouched.
        if (start == std::string::npos) return "";
        // The marker ends in a quote and has others inside it, so the search for the closing quote
        // must begin after the whole marker.
        const std::size_t end = page.body.find('"', start + marker.size());
        *landing = page.body.substr(start + marker.size(), end - start - marker.size());
        // Everything after the last "code=" is taken as the code, 5 being the length of that text.
        // An address ending in "/?code=abc" gives "abc". This holds as long as code is the last
        // parameter.
        const std::size_t code = landing->rfind("code=");
        return code == std::string::npos ? "" : landing->substr(code + 5);
    }
};

TEST_F(OAuthTest, CodeCaughtInTheWindowIsExchangedOnceWithTheRegisteredUri) {
    std::string landing;
    const std::string code = CodeFromPage(InWindow(), &landing);
    ASSERT_FALSE(code.empty());
    // The window watches for its host followed by "/?code=".
    EXPECT_EQ(landing, InWindow() + "/?code=" + code);

    // The in-window URI is not the registered one: the exchange must name the registered URI.
    EXPECT_TRUE(Exchange(CodeBody(code, InWindow())).contains("error_response"));
    // Succeeds only if the refused attempt above did not spend the code.
    const auto tokens = Exchange(CodeBody(code, Registered()));
    ASSERT_TRUE(tokens.contains("access_token")) << tokens.dump();
    EXPECT_EQ(tokens["expires_in"], 86400);
    EXPECT_TRUE(tokens["refresh_token"].is_string());
    EXPECT_TRUE(tokens["scope"].is_array());

    // The request is the same as the one just accepted, so the refusal is due to the code having
    // been used.
    const auto again = Exchange(CodeBody(code, Registered()));
    EXPECT_FALSE(again.contains("access_token"));
    EXPECT_EQ(again["error_response"]["error_code"], 10000);
}

TEST_F(OAuthTest, WrongSecretUnknownCodeAndBrokenBodiesAreRefused) {
    const std::string code = sim_->AuthCode();
    ASSERT_FALSE(code.empty());
    // A wrong secret has its own code, whereas an unknown or empty code gets the same 10000 as one
    // already spent.
    EXPECT_EQ(Exchange(CodeBody(code, Registered(), "wrongsecret"))["error_response"]["error_code"], 10016);
    EXPECT_EQ(Exchange(CodeBody("abc&state=1", Registered()))["error_response"]["error_code"], 10000);
    EXPECT_EQ(Exchange(CodeBody("", Registered()))["error_response"]["error_code"], 10000);
    // Posted directly, because Exchange takes a JSON value and could not send a body that breaks
    // off after a colon.
    const auto broken = ParseJson(sim_->Post(sim_->Https("open-api.kestrin.localhost", "/oauth/token"),
                                             "{\"client_id\":", {"Content-Type: application/json"})
                                      .body);
    EXPECT_EQ(broken["error_response"]["error_code"], 10001);
    // None of the refusals spent the code.
    EXPECT_TRUE(Exchange(CodeBody(code, Registered())).contains("access_token"));
}

TEST_F(OAuthTest, IssuedTokenOpensTheRouterAndRefreshReplacesIt) {
    const auto tokens = Exchange(CodeBody(sim_->AuthCode(), Registered()));
    ASSERT_TRUE(tokens.contains("access_token")) << tokens.dump();
    auto query = [&](const std::string& token) {
        const std::string timestamp = std::to_string(std::time(nullptr));
        // The signed text is the secret, then each key followed at once by its value in ascending
        // key order, then the secret again. The keys must stay in this order, since another order
        // gives another MD5. The sign itself is not part of the text.
        const std::string sign = TestMd5Upper(std::string(kSecret) + "access_token" + token + "client_id" +
                                              kClientId + "data_typeJSONtimestamp" + timestamp +
                                              "typepdd.ddk.oauth.goods.pid.query" + kSecret);
        return ParseJson(sim_->Post(sim_->Https("gw-api.kestrin.localhost", "/api/router") +
                                        "?type=pdd.ddk.oauth.goods.pid.query&data_type=JSON&timestamp=" +
                                        timestamp + "&client_id=" + kClientId + "&access_token=" + token +
                                        "&sign=" + sign,
                                    "")
                             .body);
    };
    // Kept from before the refresh, because the old token is tried again afterwards.
    const std::string first = tokens["access_token"];
    EXPECT_TRUE(query(first).contains("p_id_query_response"));

    // A refresh names neither a code nor a redirect address.
    nlohmann::json refresh = {{"client_id", kClientId}, {"client_secret", kSecret},
                              {"grant_type", "refresh_token"}, {"refresh_token", tokens["refresh_token"]}};
    const auto renewed = Exchange(refresh);
    ASSERT_TRUE(renewed.contains("access_token")) << renewed.dump();
    EXPECT_TRUE(query(renewed["access_token"]).contains("p_id_query_response"));
    // The refresh ends the first access token at once, although its 86400 seconds have hardly
    // begun.
    EXPECT_EQ(query(first)["error_response"]["error_code"], 20032);
    EXPECT_TRUE(Exchange(refresh).contains("error_response"));  // the old refresh token is spent
}

TEST_F(OAuthTest, AuthorizationPageRefusesAnUnregisteredRedirectOrClient) {
    const std::string page = sim_->Https("jinbao.kestrin.localhost", "/open.html");
    // The answer is status 400 and not a redirect, so nothing is sent on to an address that is not
    // registered.
    EXPECT_EQ(sim_->Get(page + "?client_id=" + kClientId + "&redirect_uri=" +
                        UrlEncode("https://evil.example/cb") + "&response_type=code")
                  .status,
              400);
    EXPECT_EQ(sim_->Get(page + "?client_id=other&redirect_uri=" + UrlEncode(Registered()) +
                        "&response_type=code")
                  .status,
              400);
    std::string landing;
    const std::string code = CodeFromPage(Registered(), &landing);
    // The registered address has a path, so "?code=" follows it directly, without the slash seen
    // with the in-window one.
    EXPECT_EQ(landing, Registered() + "?code=" + code);
    EXPECT_EQ(sim_->Get(landing).status, 200);
}

TEST_F(OAuthTest, AuthorizationPageOffersTheSiteLoginUntilASessionCookieComes) {
    const std::string page = sim_->Https("jinbao.kestrin.localhost", "/open.html?client_id=") + kClientId +
                             "&redirect_uri=" + UrlEncode(InWindow()) + "&response_type=code";
    // CodeFromPage finds its link without a cookie, so the login is offered beside the authorize
    // link and does not take its place.
    EXPECT_NE(sim_->Get(page).body.find("id=\"login\""), std::string::npos);
    const HttpReply login = sim_->Post(sim_->Https("jinbao.kestrin.localhost", "/network/api/account/loginPassword"),
                                       "{\"mobile\": \"13800138000\", \"password\": \"kestrin123\"}",
                                       {"Content-Type: application/json; charset=UTF-8"});
    const auto cookies = SetCookies(login);
    ASSERT_FALSE(cookies.empty()) << login.body;
    // Only the name=value part goes back to the server. The attributes after the first semicolon
    // belong to Set-Cookie.
    const HttpReply loggedIn = sim_->Get(page, {"Cookie: " + cookies[0].substr(0, cookies[0].find(';'))});
    EXPECT_EQ(loggedIn.body.find("id=\"login\""), std::string::npos);
    EXPECT_NE(loggedIn.body.find("id=\"authorize\""), std::string::npos);
}

TEST_F(OAuthTest, TokensLiveAsConfiguredAndTheReplySaysHowLong) {
    // Set before the exchange, so that the tokens are issued with these lifetimes.
    ASSERT_TRUE(sim_->Configure({{"openPlatform", {{"accessTokenLifetimeSeconds", 1}, {"refreshTokenLifetimeSeconds", 5}}}}));
    std::string landing;
    const auto tokens = Exchange(CodeBody(CodeFromPage(Registered(), &landing), Registered()));
    ASSERT_TRUE(tokens.contains("access_token")) << tokens.dump();
    EXPECT_EQ(tokens["expires_in"], 1);
    EXPECT_EQ(tokens["refresh_token_expires_in"], 5);
    // expires_at is a point in Unix time. Subtracting the clock gives 1 when both readings fall in
    // the same second and 0 when a second passes in between, hence the tolerance of 1.
    EXPECT_NEAR(tokens["expires_at"].get<std::int64_t>() - std::time(nullptr), 1, 1);
}

}  // namespace
}  // namespace kestrin::testing
