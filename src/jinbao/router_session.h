#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrin::jinbao {

// How goods are named to the promotion-link call: by goods_sign (what the
// platform accepts today) or by the plain goods id of the older platform.
enum class GoodsIdentity { GoodsSign, GoodsId };
// "goods_id" → GoodsId; anything else (the default "goods_sign" included) → GoodsSign.
GoodsIdentity GoodsIdentityFromSetting(std::string_view value);

// A goods id resolved through the goods search: its sign and the search it came from.
struct GoodsSign {
    std::string goodsSign;
    std::string searchId;
};

// What every copy of one account's router settings shares, on any thread:
// the goods signs already resolved, the positions already checked for
// registration, the token renewal and the wait between retries.
class RouterSession {
public:
    // Renews the access token that a call found expired; true when a new one
    // is in use (renewed now, or already by another call meanwhile). Set by
    // the owner of the tokens; without it an expired token is only reported.
    using Renewal = std::function<bool(const std::string& expiredToken, std::stop_token stop)>;
    // The access token of the moment (after a renewal).
    using TokenSource = std::function<std::string()>;
    // Waits before a retry; false when stopped meanwhile.
    using Wait = std::function<bool(std::chrono::milliseconds delay, std::stop_token stop)>;

    RouterSession();

    void SetRenewal(Renewal renewal, TokenSource token);
    bool Renew(const std::string& expiredToken, std::stop_token stop) const;
    std::optional<std::string> CurrentToken() const;

    // Tells the user that a position is not registered, with its registration
    // link ("" when none came); called once per position and run.
    using UnregisteredNotice = std::function<void(const std::string& positionId, const std::string& link)>;
    void SetUnregisteredNotice(UnregisteredNotice notice);
    void NoticeUnregistered(const std::string& positionId, const std::string& link) const;

    void SetWait(Wait wait);
    bool WaitBeforeRetry(std::chrono::milliseconds delay, std::stop_token stop) const;

    std::optional<GoodsSign> FindSign(const std::string& goodsId) const;
    void KeepSign(const std::string& goodsId, GoodsSign sign);

    // Registered positions are kept for the run; an unregistered one is asked
    // again each time, so registering it takes effect at once.
    bool KnownRegistered(const std::string& positionId) const;
    void KeepRegistered(const std::string& positionId);
    // True the first time a position is found unregistered: the user is told once.
    bool FirstNoticeOfUnregistered(const std::string& positionId);
    // After a renewal or a new authorization, registrations are asked again.
    void ForgetRegistrations();

private:
    mutable std::mutex mutex_;
    Renewal renewal_;
    TokenSource token_;
    Wait wait_;
    UnregisteredNotice notice_;
    std::map<std::string, GoodsSign> signs_;
    std::set<std::string> registered_, noticed_;
};

// Sleeps for delay unless stop is requested first.
bool InterruptibleWait(std::chrono::milliseconds delay, std::stop_token stop);

}  // namespace kestrin::jinbao
