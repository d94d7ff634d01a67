#include "wechat/web_wx_client.h"

#include "data/text.h"
#include "net/cookie_text.h"
#include "net/http_request_object.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {

namespace {

// A count of 0 or more; anything else keeps the default.
int Repeated1102Lost(const std::string& text) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return 3;
    return std::stoi(text);
}

}  // namespace

WebWxEndpoints WebWxEndpoints::FromConfig(const platform::Config& config) {
    return {config.Get("WebWxPrimaryHost"),
            config.Get("WebWxSecondHost"),
            config.Get("WebWxLoginHost"),
            config.Get("WebWxQrCodeHost"),
            config.Get("WebWxPushHost"),
            config.Get("WebWxPushHost2"),
            EqualsIgnoreCase(config.Get("WeChatLoginMode"), "web") ? WxLoginMode::Web : WxLoginMode::Desktop,
            SendPace::FromConfig(config),
            Repeated1102Lost(config.Get("WeChatRepeated1102Lost"))};
}

WebWxClient::WebWxClient(const net::HttpEngine& engine, WebWxEndpoints endpoints, platform::SecretSeal& seal,
                         std::filesystem::path dataDir, const Clock& clock)
    : engine_(engine),
      endpoints_(std::move(endpoints)),
      seal_(seal),
      dataDir_(std::move(dataDir)),
      clock_(clock),
      pacer_(clock, endpoints_.sendPace, dataDir_.empty() ? std::filesystem::path() : dataDir_ / "send_pace.txt") {}

WxSession WebWxClient::Session() const {
    WxSession copy;
    {
        std::lock_guard lock(mutex_);
        copy = session_;
    }
    copy.syncKey = SyncKey();
    return copy;
}

Outcome WebWxClient::ExchangeOutcome(const net::HttpRequestObject& request, std::stop_token stop) {
    if (stop.stop_requested()) return Outcome::Failure(FailureKind::Stopped, "");
    const net::HttpReply& reply = request.Reply();
    if (!reply.Ok()) return Outcome::Failure(FailureKind::Transport, reply.errorText);
    if (reply.status >= 500) return Outcome::Failure(FailureKind::Transport, "HTTP status " + std::to_string(reply.status));
    return Outcome::Success();
}

std::string_view WebWxClient::UserAgent() const {
    return endpoints_.loginMode == WxLoginMode::Desktop ? kDesktopUserAgent : kChromeUserAgent;
}

std::string WebWxClient::WithAgent(std::string_view headerBlock) const {
    std::string block(headerBlock);
    if (endpoints_.loginMode != WxLoginMode::Desktop) return block;
    if (!block.empty()) block += "\r\n";
    return block + "User-Agent: " + std::string(kDesktopUserAgent);
}

void WebWxClient::SetFaultLog(std::function<void(std::string_view)> log) {
    std::lock_guard lock(faultMutex_);
    faultLog_ = std::move(log);
}

void WebWxClient::LogFault(std::string_view line) const {
    std::function<void(std::string_view)> log;
    {
        std::lock_guard lock(faultMutex_);
        log = faultLog_;
    }
    if (log) log(line);
}

void WebWxClient::SetBackoffPolicy(BackoffPolicy policy) {
    std::lock_guard lock(faultMutex_);
    backoffPolicy_ = policy;
}

BackoffPolicy WebWxClient::BackoffPolicyNow() const {
    std::lock_guard lock(faultMutex_);
    return backoffPolicy_;
}

void WebWxClient::ArmRelogin(bool armed) {
    std::lock_guard lock(holdMutex_);
    reloginArmed_ = armed;
    holdChanged_.notify_all();
}

void WebWxClient::HoldSends() {
    std::lock_guard lock(holdMutex_);
    sendsHeld_ = true;
    holdChanged_.notify_all();
}

void WebWxClient::ResumeSends(bool restored) {
    std::lock_guard lock(holdMutex_);
    sendsHeld_ = false;
    if (restored) ++restores_;
    holdChanged_.notify_all();
}

bool WebWxClient::WaitUntilSendsAllowed(std::stop_token stop) const {
    std::unique_lock lock(holdMutex_);
    return holdChanged_.wait(lock, stop, [this] { return !sendsHeld_; });
}

void WebWxClient::RenameUsers(const std::map<std::string, std::string>& renamed) {
    std::lock_guard lock(holdMutex_);
    // Names of still earlier sessions follow along to the newest.
    for (auto& [old, now] : renamed_)
        if (auto next = renamed.find(now); next != renamed.end()) now = next->second;
    for (const auto& [old, now] : renamed)
        if (old != now) renamed_[old] = now;
}

std::string WebWxClient::CurrentUserName(std::string_view userName) const {
    std::lock_guard lock(holdMutex_);
    const auto found = renamed_.find(userName);
    return found == renamed_.end() ? std::string(userName) : found->second;
}

std::uint64_t WebWxClient::Restores() const {
    std::lock_guard lock(holdMutex_);
    return restores_;
}

bool WebWxClient::AwaitRelogin(std::uint64_t restoresAtStart, std::stop_token stop) const {
    // A send can meet the drop before the monitor does; the monitor holds the
    // sends once its synccheck says so, which takes at most one long-poll.
    constexpr std::chrono::seconds kDropNoticeWait{60};
    std::unique_lock lock(holdMutex_);
    const auto restored = [&] { return restores_ != restoresAtStart; };
    if (!reloginArmed_) return false;
    if (!sendsHeld_ && !restored())
        holdChanged_.wait_for(lock, stop, kDropNoticeWait,
                              [&] { return sendsHeld_ || restored() || !reloginArmed_; });
    holdChanged_.wait(lock, stop, [&] { return !sendsHeld_ || restored(); });
    return !stop.stop_requested() && restored();
}

Outcome WebWxClient::AcrossRelogins(const std::function<Outcome()>& send, std::stop_token stop) {
    constexpr int kRelogins = 3;
    for (int relogin = 0;; ++relogin) {
        const std::uint64_t restores = Restores();
        Outcome outcome = send();
        if (outcome.kind != FailureKind::SessionLost || relogin == kRelogins) return outcome;
        if (!AwaitRelogin(restores, stop))
            return stop.stop_requested() ? Outcome::Failure(FailureKind::Stopped, "") : outcome;
    }
}

// Read, merge and store under one lock, so that two threads merging reply
// cookies at once cannot drop each other's cookies.
void WebWxClient::MergeReplyCookies(std::string incoming) {
    std::lock_guard lock(mutex_);
    net::MergeCookies(session_.sessionCookies, incoming);
}

void WebWxClient::SetSyncKey(std::string syncKey) {
    std::lock_guard lock(syncLock_);
    syncKey_ = std::move(syncKey);
}

std::string WebWxClient::SyncKey() const {
    std::lock_guard lock(syncLock_);
    return syncKey_;
}

}  // namespace kestrin::wechat
