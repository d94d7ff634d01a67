#include "bot/relogin_guard.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "data/numbers.h"
#include "platform/config.h"

namespace kestrin::bot {
namespace {

// The setting's whole number, or fallback when it does not start with a
// digit (empty, a word, a sign).
long long SettingCount(const std::string& text, long long fallback) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at == text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return fallback;
    const double value = LeadingNumber(text);
    if (!std::isfinite(value)) return fallback;
    return static_cast<long long>(std::min(value, 1e9));
}

}  // namespace

KickLimits KickLimits::FromConfig(const platform::Config& config) {
    KickLimits limits;
    limits.mostShortSessions =
            static_cast<int>(SettingCount(config.Get("WeChatKickedLogins"), limits.mostShortSessions));
    limits.shortSession =
            std::chrono::seconds(SettingCount(config.Get("WeChatKickedWithinSeconds"), limits.shortSession.count()));
    return limits;
}

std::string KickedLogLine(int shortSessions) {
    return "——微信已连续" + std::to_string(shortSessions) +
           "次在登录后不久就被服务器下线，这个微信号看来被微信拒绝网页/机器人登录或已被限制，"
           "已停止自动重新登录";
}

std::string KickedMessage(int shortSessions) {
    return "微信已连续" + std::to_string(shortSessions) +
           "次在登录后不久就把这个账号踢下线。\r\n"
           "这个微信号看来被微信拒绝网页/机器人登录，或已被限制。\r\n"
           "已停止自动重新登录：一次又一次地重新登录，有被封号的风险。\r\n"
           "请先在手机微信上查看有没有限制或违规的通知，过一段时间再试。";
}

bool ReloginGuard::MayLogInAgain(Clock::time_point now) {
    if (!limits_.Enabled()) return true;
    const bool soon = loginAt_ && now - *loginAt_ < limits_.shortSession;
    loginAt_.reset();
    shortSessions_ = soon ? shortSessions_ + 1 : 0;
    return shortSessions_ < limits_.mostShortSessions;
}

}  // namespace kestrin::bot
