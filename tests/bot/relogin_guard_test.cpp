// The re-login decision over sessions that WeChat ends soon after each login.
#include <gtest/gtest.h>

#include "bot/relogin_guard.h"
#include "platform/config.h"

namespace kestrin::bot {
namespace {

using namespace std::chrono_literals;
using Clock = ReloginGuard::Clock;

// Each session's length until the server ended it, and whether a re-login
// may follow that end.
struct Case {
    const char* name;
    KickLimits limits;
    std::vector<std::pair<std::chrono::seconds, bool>> sessions;
};

TEST(ReloginGuard, CountsShortSessionsInARowOnly) {
    const std::vector<Case> cases = {
            {"three kicks within seconds: the third stops", {3, 300s}, {{2s, true}, {5s, true}, {3s, false}}},
            {"a long session starts the count afresh",
             {3, 300s},
             {{2s, true}, {2s, true}, {4000s, true}, {2s, true}, {2s, true}, {2s, false}}},
            {"exactly the window is no longer short", {2, 300s}, {{300s, true}, {300s, true}, {299s, true}, {1s, false}}},
            {"sessions of hours never stop", {1, 300s}, {{3600s, true}, {7200s, true}, {86400s, true}}},
            {"a bound of one stops at the first kick", {1, 300s}, {{2s, false}}},
            {"a bound of 0 never stops", {0, 300s}, {{1s, true}, {1s, true}, {1s, true}, {1s, true}}},
            {"a window of 0 never stops", {3, 0s}, {{0s, true}, {0s, true}, {0s, true}, {0s, true}}},
    };
    for (const Case& c : cases) {
        ReloginGuard guard;
        guard.SetLimits(c.limits);
        Clock::time_point now{};
        int step = 0;
        for (const auto& [length, mayLogIn] : c.sessions) {
            guard.LoggedIn(now);
            now += length;
            EXPECT_EQ(guard.MayLogInAgain(now), mayLogIn) << c.name << ", session " << step;
            now += 10s;  // the re-login itself
            ++step;
        }
    }
}

TEST(ReloginGuard, AnEndWithoutALoginIsNoShortSession) {
    // An end the guard was not told the login of (the first session of a
    // driver whose login it did not see) cannot be judged short.
    ReloginGuard guard;
    guard.SetLimits({1, 300s});
    EXPECT_TRUE(guard.MayLogInAgain(Clock::time_point{} + 5s));
    EXPECT_EQ(guard.ShortSessions(), 0);
}

TEST(KickLimits, ReadFromConfigWithDefaults) {
    struct Setting {
        const char* logins;
        const char* seconds;
        int wantLogins;
        long long wantSeconds;
    };
    for (const Setting& s : std::vector<Setting>{{nullptr, nullptr, 3, 300},
                                                 {"5", "60", 5, 60},
                                                 {"0", "600", 0, 600},
                                                 {"2", "0", 2, 0},
                                                 {"", "", 3, 300},
                                                 {"many", "-5", 3, 300},
                                                 {" 4", "90.5", 4, 90}}) {
        platform::Config config = platform::Config::Defaults();
        if (s.logins) config.Set("WeChatKickedLogins", s.logins);
        if (s.seconds) config.Set("WeChatKickedWithinSeconds", s.seconds);
        const KickLimits limits = KickLimits::FromConfig(config);
        EXPECT_EQ(limits.mostShortSessions, s.wantLogins) << (s.logins ? s.logins : "(default)");
        EXPECT_EQ(limits.shortSession.count(), s.wantSeconds) << (s.seconds ? s.seconds : "(default)");
    }
}

}  // namespace
}  // namespace kestrin::bot
