/*
 * Holds the state that router calls share across threads, with one mutex guarding the callbacks,
 * resolved signs and registration sets. Callbacks are copied under the lock and run after it is
 * released, so a slow renewal or wait does not block other threads, and a callback may call back
 * into the session. Lookups return copies, never references into the maps.
 */
#include "jinbao/router_session.h"

#include <condition_variable>

namespace kestrin::jinbao {

GoodsIdentity GoodsIdentityFromSetting(std::string_view value) {
    return value == "goods_id" ? GoodsIdentity::GoodsId : GoodsIdentity::GoodsSign;
}

bool InterruptibleWait(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so a spurious wake-up does not shorten the wait; only the
    // delay or a stop request ends it.
    wake.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

RouterSession::RouterSession() : wait_(InterruptibleWait) {}

void RouterSession::SetRenewal(Renewal renewal, TokenSource token) {
    std::lock_guard lock(mutex_);
    renewal_ = std::move(renewal);
    token_ = std::move(token);
}

bool RouterSession::Renew(const std::string& expiredToken, std::stop_token stop) const {
    Renewal renewal;
    {
        std::lock_guard lock(mutex_);
        renewal = renewal_;
    }
    // No renewal set counts as a failed renewal.
    return renewal && renewal(expiredToken, std::move(stop));
}

std::optional<std::string> RouterSession::CurrentToken() const {
    TokenSource token;
    {
        std::lock_guard lock(mutex_);
        token = token_;
    }
    // Distinguishes "no source set" from a source that returns an empty token.
    if (!token) return std::nullopt;
    return token();
}

void RouterSession::SetUnregisteredNotice(UnregisteredNotice notice) {
    std::lock_guard lock(mutex_);
    notice_ = std::move(notice);
}

void RouterSession::NoticeUnregistered(const std::string& positionId, const std::string& link) const {
    UnregisteredNotice notice;
    {
        std::lock_guard lock(mutex_);
        notice = notice_;
    }
    if (notice) notice(positionId, link);
}

// The function must not be empty: WaitBeforeRetry calls it unchecked, and an empty std::function
// throws.
void RouterSession::SetWait(Wait wait) {
    std::lock_guard lock(mutex_);
    wait_ = std::move(wait);
}

bool RouterSession::WaitBeforeRetry(std::chrono::milliseconds delay, std::stop_token stop) const {
    Wait wait;
    {
        std::lock_guard lock(mutex_);
        wait = wait_;
    }
    return wait(delay, std::move(stop));
}

std::optional<GoodsSign> RouterSession::FindSign(const std::string& goodsId) const {
    std::lock_guard lock(mutex_);
    auto it = signs_.find(goodsId);
    if (it == signs_.end()) return std::nullopt;
    return it->second;
}

void RouterSession::KeepSign(const std::string& goodsId, GoodsSign sign) {
    std::lock_guard lock(mutex_);
    signs_[goodsId] = std::move(sign);
}

bool RouterSession::KnownRegistered(const std::string& positionId) const {
    std::lock_guard lock(mutex_);
    return registered_.count(positionId) != 0;
}

void RouterSession::KeepRegistered(const std::string& positionId) {
    std::lock_guard lock(mutex_);
    registered_.insert(positionId);
    // Should the position later be found unregistered again, after ForgetRegistrations for
    // instance, the user is told anew.
    noticed_.erase(positionId);
}

bool RouterSession::FirstNoticeOfUnregistered(const std::string& positionId) {
    std::lock_guard lock(mutex_);
    // insert reports true only for a new entry, so testing and marking are one step and two
    // threads cannot both be first.
    return noticed_.insert(positionId).second;
}

void RouterSession::ForgetRegistrations() {
    std::lock_guard lock(mutex_);
    registered_.clear();
    noticed_.clear();
}

}  // namespace kestrin::jinbao
