#include <future>

#include "loopback_fixture.h"
#include "net/http_request_object.h"
#include "net/page_request.h"
#include "net/shared_cookie_store.h"

namespace kestrin::net {
namespace {

using ConnectionReuse = LoopbackTest;

std::string Fetch(const HttpEngine& engine, const std::string& url, std::stop_token stop = {}) {
    HttpRequestObject request(engine, std::move(stop));
    request.Open(url);
    request.Send();
    return request.GetBodyText();
}

TEST_F(ConnectionReuse, LaterRequestObjectsKeepUsingAnOpenConnection) {
    for (const std::string& base : {https_, http_}) {
        const std::size_t before = Seen().size();
        ASSERT_EQ(Fetch(*engine_, base + "/a"), "ok");
        ASSERT_EQ(Fetch(*engine_, base + "/b"), "ok");
        const std::vector<sim::Request> seen = Seen();
        ASSERT_EQ(seen.size(), before + 2);
        EXPECT_EQ(seen[before].connection, seen[before + 1].connection) << base;
    }
}

// An exchange cut short closes its connection: the next one starts afresh.
TEST_F(ConnectionReuse, AnExchangeCutShortIsNotFollowedOnItsConnection) {
    auto nextGoesElsewhere = [&](const char* path) {
        EXPECT_EQ(Fetch(*engine_, https_ + "/after"), "ok") << path;
        const std::vector<sim::Request> seen = Seen();
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[seen.size() - 2].Path(), path);
        EXPECT_NE(seen[seen.size() - 2].connection, seen.back().connection) << path;
    };
    ASSERT_EQ(Fetch(*engine_, https_ + "/a"), "ok");
    for (const char* path : {"/truncate", "/close"}) {
        EXPECT_EQ(Fetch(*engine_, https_ + path), "") << path;
        nextGoesElsewhere(path);
    }

    std::stop_source stop;
    auto poll = std::async(std::launch::async, [&] { return Fetch(*engine_, https_ + "/hold", stop.get_token()); });
    ASSERT_TRUE(WaitHeld());
    stop.request_stop();
    EXPECT_EQ(poll.get(), "");
    nextGoesElsewhere("/hold");
}

// The request object states its cookies itself; a transfer that went through
// the shared store must not add the store's cookies to its requests.
TEST_F(ConnectionReuse, TheCookieStoreStaysWithTheExchangesThatAskForIt) {
    ASSERT_EQ(PageRequest(*engine_, https_ + "/login").body, "welcome");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Fetch(*engine_, https_ + "/whoami"), "") << round;
        EXPECT_NE(PageRequest(*engine_, https_ + "/whoami").body.find("session=abc"), std::string::npos) << round;
    }
    HttpRequestObject request(*engine_);
    request.Open(https_ + "/set-cookies");
    request.Send();
    EXPECT_EQ(request.GetResponseCookies(), "s=1; t=3");
    for (const StoredCookie& cookie : engine_->CookieStore().Cookies()) EXPECT_NE(cookie.name, "s");
}

}  // namespace
}  // namespace kestrin::net
