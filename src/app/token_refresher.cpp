#include "app/token_refresher.h"

#include <algorithm>

#include "data/clock.h"
#include "jinbao/token_refresh.h"

namespace kestrin::app {

TokenRefresher::TokenRefresher(const net::HttpEngine& engine, jinbao::OAuthSettings settings,
                               std::filesystem::path acIni, platform::SecretSeal& seal, state::TokenStore& tokens,
                               const Clock& clock, std::function<void(const std::string&)> log)
    : engine_(engine),
      settings_(std::move(settings)),
      acIni_(std::move(acIni)),
      seal_(seal),
      tokens_(tokens),
      clock_(clock),
      log_(std::move(log)) {}

TokenRefresher::~TokenRefresher() { RequestStop(); }

void TokenRefresher::RequestStop() {
    schedule_.request_stop();
    worker_.RequestStop();
}

void TokenRefresher::Stop() {
    RequestStop();
    if (schedule_.joinable()) schedule_.join();
    worker_.Wait();
}

void TokenRefresher::SetOnRenewed(std::function<void()> onRenewed) { onRenewed_ = std::move(onRenewed); }

void TokenRefresher::SetOnTrouble(std::function<void(const std::string&)> onTrouble) {
    onTrouble_ = std::move(onTrouble);
}

std::chrono::system_clock::duration TokenRefresher::Margin() const {
    const state::Tokens tokens = tokens_.Get();
    const auto expiry = jinbao::AccessTokenExpiry(tokens.tokenTime, tokens.accessExpiresAt);
    const auto saved = jinbao::MomentOfSeconds(tokens.tokenTime);
    auto margin = std::chrono::duration_cast<std::chrono::system_clock::duration>(kMargin);
    if (expiry && saved && *expiry > *saved) margin = std::min(margin, (*expiry - *saved) / 4);
    return margin;
}

std::chrono::system_clock::time_point TokenRefresher::RenewAt() const {
    const state::Tokens tokens = tokens_.Get();
    const auto expiry = jinbao::AccessTokenExpiry(tokens.tokenTime, tokens.accessExpiresAt);
    // A token of unknown age is renewed rather than trusted.
    if (!expiry) return std::chrono::system_clock::time_point::min();
    return *expiry - Margin();
}

std::chrono::system_clock::duration TokenRefresher::RetryWait() const {
    // Half the margin: a short-lived token gets a second try before it ends.
    using Duration = std::chrono::system_clock::duration;
    return std::clamp<Duration>(Margin() / 2, std::chrono::seconds(1), std::chrono::duration_cast<Duration>(kPeriod));
}

bool TokenRefresher::Due() const {
    const state::Tokens tokens = tokens_.Get();
    if (tokens.refreshToken.empty()) return false;
    if (expiredSeen_) return true;
    // A refused renewal is not asked again before a period has passed.
    if (clock_.Now() < std::chrono::system_clock::time_point(std::chrono::seconds(retryAfter_.load())))
        return false;
    if (tokens.accessToken.empty()) return true;
    return clock_.Now() >= RenewAt();
}

void TokenRefresher::TokenExpired() {
    expiredSeen_ = true;
    Authorized();  // wakes the schedule
}

bool TokenRefresher::Tick() {
    if (!Due()) return false;
    return worker_.TryRun([this](std::stop_token stop) { RenewWhenDue(stop); });
}

bool TokenRefresher::RenewWhenDue(std::stop_token stop) {
    bool renewed = false;
    {
        std::lock_guard lock(renewMutex_);
        if (!Due()) return !tokens_.AccessToken().empty();
        renewed = Refresh(std::move(stop));
    }
    // Outside the lock: the position refresh makes router calls of its own.
    if (renewed && onRenewed_) onRenewed_();
    return renewed;
}

bool TokenRefresher::RenewAfterExpiry(const std::string& expiredToken, std::stop_token stop) {
    bool renewed = false;
    {
        std::lock_guard lock(renewMutex_);
        const std::string current = tokens_.AccessToken();
        if (!current.empty() && current != expiredToken) return true;
        if (clock_.Now() < std::chrono::system_clock::time_point(std::chrono::seconds(retryAfter_.load())))
            return false;
        expiredSeen_ = true;
        renewed = Refresh(std::move(stop));
    }
    if (renewed && onRenewed_) onRenewed_();
    return renewed;
}

bool TokenRefresher::RenewIfDue(std::stop_token stop) { return RenewWhenDue(std::move(stop)); }

bool TokenRefresher::Refresh(std::stop_token stop) {
    state::Tokens old = tokens_.Get();
    jinbao::TokenExchangeResult result =
        jinbao::RefreshTokens(engine_, settings_, old.refreshToken, acIni_, seal_, clock_, stop);
    if (stop.stop_requested()) return false;
    if (result.accessToken.empty()) {
        expiredSeen_ = false;
        retryAfter_ = UnixSeconds(clock_.Now() + RetryWait());
        const std::string line = "——授权续期失败，仍用原授权：" + result.outcome.errorText;
        log_(line);
        if (onTrouble_) onTrouble_(line);
        return false;
    }
    retryAfter_ = 0;
    // New tokens are in force at the platform once issued, kept or not.
    tokens_.Set({result.accessToken, result.refreshToken, result.tokenTime, result.accessExpiresAt,
                 result.refreshExpiresAt});
    expiredSeen_ = false;
    if (!result.saved)
        log_("——授权已续期，但未能保存：" + result.outcome.errorText);
    else
        log_("——授权已自动续期");
    if (auto notice = RefreshTokenNotice()) {
        log_(*notice);
        if (onTrouble_) onTrouble_(*notice);
    }
    return true;
}

std::optional<std::string> TokenRefresher::RefreshTokenNotice() {
    const state::Tokens tokens = tokens_.Get();
    const auto end = jinbao::MomentOfSeconds(tokens.refreshExpiresAt);
    const auto now = clock_.Now();
    if (!end || *end - now > kRefreshNotice) return std::nullopt;
    const std::string today = ChinaDateText(ChinaDateOf(now));
    std::lock_guard lock(wakeMutex_);
    if (today == lastNoticeDay_) return std::nullopt;
    lastNoticeDay_ = today;
    const auto days = std::chrono::duration_cast<std::chrono::hours>(std::max<std::chrono::system_clock::duration>(*end - now, {})).count() / 24;
    return "——授权将在" + std::to_string(days) + "天后到期，到期前请重新授权";
}

void TokenRefresher::Authorized() {
    {
        std::lock_guard lock(wakeMutex_);
        wakeRequested_ = true;
    }
    wake_.notify_all();
}

void TokenRefresher::StartSchedule() {
    if (schedule_.joinable()) return;
    schedule_ = std::jthread([this](std::stop_token stop) { Schedule(stop); });
}

void TokenRefresher::Schedule(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (Due()) RenewWhenDue(stop);
        if (auto notice = RefreshTokenNotice()) {
            log_(*notice);
            if (onTrouble_) onTrouble_(*notice);
        }
        // Sleep until the renewal is due, a period at most; a failed renewal
        // is tried again after RetryWait, not in a tight loop.
        using Duration = std::chrono::system_clock::duration;
        const auto retryAt = std::chrono::system_clock::time_point(std::chrono::seconds(retryAfter_.load()));
        const auto renewAt = RenewAt();
        Duration delay = std::chrono::duration_cast<Duration>(kPeriod);
        if (clock_.Now() < retryAt)
            delay = std::clamp<Duration>(retryAt - clock_.Now(), std::chrono::seconds(1), delay);
        else if (!Due() && renewAt != std::chrono::system_clock::time_point::min())
            delay = std::clamp<Duration>(renewAt - clock_.Now(), std::chrono::seconds(1), delay);
        std::unique_lock lock(wakeMutex_);
        wake_.wait_for(lock, stop, delay, [this] { return wakeRequested_; });
        wakeRequested_ = false;
    }
}

}  // namespace kestrin::app
