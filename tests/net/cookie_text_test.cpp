#include "net/cookie_text.h"

#include <gtest/gtest.h>

namespace kestrin::net {
namespace {

struct MergeCase {
    const char* current;
    const char* incoming;
    const char* merged;
};

TEST(MergeCookies, IncomingFirstThenOldOnesItLacks) {
    const MergeCase cases[] = {
        {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
        {"a=1; b=2", "b=deleted", "a=1"},                  // a deleted cookie vanishes
        {"", "a=1", "a=1"},
        {"a=1", "", "a=1"},
        {"a=1; a=2", "", "a=1"},                           // first old entry of a name wins
        {"", "a=1; a=2", "a=1; a=2"},                      // incoming is not deduplicated by name
        {"", "a=1; a=1", "a=1"},                           // identical entries collapse
        {"x=a b", "", "x=ab"},                             // spaces inside values go
        {"x=a\xE3\x80\x80" "b", "", "x=ab"},               // the full-width space too
        {"x=undeleted", "", "x=undeleted"},
        {"s=1", "t=deleted; s=2", "s=2"},                  // incoming wins whatever its value
        {"k=v=w; j=1", "j=2", "j=2; k=v=w"},               // "=" inside a value stays
        {"a=1;", "b=2;", "b=2; a=1"},                      // final separators add nothing
        {"flag; a=1", "flag=2", "flag=2; a=1"},            // an entry without "=" is its own name
    };
    for (const MergeCase& c : cases) {
        EXPECT_EQ(MergedCookies(c.current, c.incoming), c.merged) << c.current << " + " << c.incoming;
    }
}

TEST(MergeCookies, WritesBothArgumentsBack) {
    std::string current = "a=1; b=2";
    std::string incoming = "b=3; c=4";
    EXPECT_EQ(MergeCookies(current, incoming), "b=3; c=4; a=1");
    EXPECT_EQ(current, "b=3; c=4; a=1");
    EXPECT_EQ(incoming, "b=3;c=4");
}

TEST(CollectSetCookies, TakesEveryCaseKeepsOrderAndDropsAttributes) {
    EXPECT_EQ(CollectSetCookies("HTTP/1.1 200 OK\r\nset-cookie: s=1; Path=/\r\nSet-Cookie: t=2\r\n"
                                "Content-Type: text/html\r\n\r\n"),
              "s=1; t=2");
    // Same names are not merged here; the server's order stays.
    EXPECT_EQ(CollectSetCookies("SET-COOKIE: a=1; Domain=x\r\nSet-Cookie: a=2; HttpOnly\r\n"), "a=1; a=2");
    EXPECT_EQ(CollectSetCookies("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), "");
    EXPECT_EQ(CollectSetCookies(""), "");
}

TEST(CollectSetCookies, NormalizesOnlyTheName) {
    EXPECT_EQ(NormalizeSetCookieNames("set-COOKIE: a=1\r\nX: set-cookie-ish\r\n"),
              "Set-Cookie: a=1\r\nX: Set-Cookie-ish\r\n");
}

TEST(JoinUnique, KeepsFirstOfIdenticalPieces) {
    EXPECT_EQ(JoinUnique("a; b; a; c; b", "; "), "a; b; c");
    EXPECT_EQ(JoinUnique("x,,x,", ","), "x,");   // the empty inner piece is kept once
    EXPECT_EQ(JoinUnique("", "; "), "");
}

TEST(CookieName, TrimsAndStopsAtFirstEquals) {
    EXPECT_EQ(CookieName(" wxsid = a=b"), "wxsid");
    EXPECT_EQ(CookieName("\xE3\x80\x80name"), "name");
    EXPECT_EQ(CookieName("lonely"), "lonely");
}

}  // namespace
}  // namespace kestrin::net
