/*
 * Checks with tables how an address is split into host, port, path and scheme, by PageUrlTarget
 * and by SimpleUrlTarget, and that the single-part helpers agree with them. An address that can't
 * be used yields a target whose Url() is empty, which is how callers recognise it.
 */
#include "net/url_parts.h"

#include <gtest/gtest.h>

namespace kestrin::net {
namespace {

// An address and the parts expected from it, shared by both tables. The port is the final one,
// with the scheme's default filled in, and path includes the query.
struct UrlCase {
    const char* url;
    const char* host;
    int port;
    const char* path;
    bool secure;
};

TEST(PageUrlTarget, ReadsHostPortAndPath) {
    const UrlCase cases[] = {
        {"https://Example.COM:8443/x?y=1", "example.com", 8443, "/x?y=1", true},
        {"http://example.com", "example.com", 80, "/", false},
        {"HTTPS://Api.Example.com/Path/To?Q=A", "api.example.com", 443, "/Path/To?Q=A", true},
        {"example.com/a", "example.com", 80, "/a", false},         // no scheme: http
        {"http://h.kestrin.localhost:8080/p", "h.kestrin.localhost", 8080, "/p", false},
        {"https://h/a b", "h", 443, "/a%20b", true},                // a blank cannot go on the wire
    };
    for (const UrlCase& c : cases) {
        const UrlTarget target = PageUrlTarget(c.url);
        EXPECT_EQ(target.host, c.host) << c.url;
        EXPECT_EQ(target.port, c.port) << c.url;
        EXPECT_EQ(target.path, c.path) << c.url;
        EXPECT_EQ(target.secure, c.secure) << c.url;
    }
    // Url() puts the parts together again with the host in lower case and the rest as given.
    EXPECT_EQ(PageUrlTarget("https://Example.COM:8443/x?y=1").Url(), "https://example.com:8443/x?y=1");
}

TEST(PageUrlTarget, OtherSchemesAndBadHostsGoNowhere) {
    // After the two foreign schemes come a user name before the host, an empty host, a port above
    // 65535 and a blank inside the host.
    for (const char* url : {"file:///etc/passwd", "ftp://example.com/x", "http://user@evil.com/", "http://:80/",
                            "http://example.com:99999/", "http://exa mple.com/"}) {
        EXPECT_EQ(PageUrlTarget(url).Url(), "") << url;
    }
}

TEST(UrlHelpers, FollowTheEngineReading) {
    // The second argument asks for the port to be appended. Without it the host stands alone.
    EXPECT_EQ(UrlHost("https://Example.com:8443/x", true), "example.com:8443");
    EXPECT_EQ(UrlHost("https://Example.com:8443/x"), "example.com");
    EXPECT_EQ(UrlPort("https://example.com/"), 443);
    EXPECT_EQ(UrlPort("http://example.com:81"), 81);
    EXPECT_EQ(UrlPath("http://Example.com"), "/");
    EXPECT_EQ(UrlPath("http://EXAMPLE.com/A/b?C"), "/A/b?C");
}

TEST(SimpleUrlTarget, ReadsPlainAndSecureAddresses) {
    const UrlCase cases[] = {
        {"http://Short.Example.com:8080/p", "short.example.com", 8080, "/p", false},
        {"http://short.example.com", "short.example.com", 80, "/", false},
        {"short.example.com/x?y", "short.example.com", 80, "/x?y", false},   // a missing scheme is tolerated
        {"HTTP://h/q", "h", 80, "/q", false},
        {"https://gw.example.com/api/router", "gw.example.com", 443, "/api/router", true},
        {"https://gw.example.com:8443", "gw.example.com", 8443, "/", true},
    };
    for (const UrlCase& c : cases) {
        const UrlTarget target = SimpleUrlTarget(c.url);
        EXPECT_EQ(target.host, c.host) << c.url;
        EXPECT_EQ(target.port, c.port) << c.url;
        EXPECT_EQ(target.path, c.path) << c.url;
        EXPECT_EQ(target.secure, c.secure) << c.url;
    }
    EXPECT_EQ(UrlHostSimple("http://A.b:1/x"), "a.b");
    // With no scheme, the colon after the host still introduces a port and is not taken for the
    // end of a scheme name.
    EXPECT_EQ(UrlPortSimple("a.b:1/x"), 1);
    EXPECT_EQ(UrlPathSimple("a.b"), "/");
    EXPECT_EQ(SimpleUrlTarget("file:///etc/passwd").Url(), "");
}

}  // namespace
}  // namespace kestrin::net
