#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace kestrin::platform {
class Config;
}

namespace kestrin::bot {

// When WeChat ends session after session soon after each login, the account
// is being refused (web and desktop-mode logins kicked within seconds, then
// restricted or banned): logging in again and again only adds to the risk.
struct KickLimits {
    // Sessions in a row that the server ended soon after their login before
    // re-login stops; 0 never stops (WeChatKickedLogins).
    int mostShortSessions = 3;
    // "Soon": a session that the server ended within this of its login
    // (WeChatKickedWithinSeconds); 0 never stops.
    std::chrono::seconds shortSession{300};

    bool Enabled() const { return mostShortSessions > 0 && shortSession.count() > 0; }
    // The two settings of config.ini; a value that is not a number (or is
    // negative) keeps its default, 0 turns the guard off.
    static KickLimits FromConfig(const platform::Config& config);
};

// What the log and the message box say once re-login stops.
std::string KickedLogLine(int shortSessions);
std::string KickedMessage(int shortSessions);

// Counts the sessions in a row that the server ended soon after their login.
// A session that lasted longer starts the count afresh. Used by the monitor
// thread only.
class ReloginGuard {
public:
    using Clock = std::chrono::steady_clock;

    void SetLimits(KickLimits limits) { limits_ = limits; }
    // A login went through (stored session, phone or QR code).
    void LoggedIn(Clock::time_point now) { loginAt_ = now; }
    // The server ended the session (CheckSync said it is lost). False once
    // the limit of short sessions in a row is reached: log in no more.
    bool MayLogInAgain(Clock::time_point now);
    // The short sessions counted in the present run of them.
    int ShortSessions() const { return shortSessions_; }

private:
    KickLimits limits_;
    std::optional<Clock::time_point> loginAt_;
    int shortSessions_ = 0;
};

}  // namespace kestrin::bot
