#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "data/clock.h"
#include "jinbao/token_exchange.h"
#include "platform/one_run_worker.h"
#include "state/tokens.h"

namespace kestrin::app {

// Keeps the open-platform authorization alive for as long as the program
// runs, window or not. The access token ends when the token reply said (a
// day, when it did not say), so both tokens are renewed with the refresh
// grant shortly before that end, at start when the stored token has ended or
// nearly so, and whenever a router call finds the token expired. After a
// renewal the positions are listed again. A refresh token near its own end
// is told to the user once a day.
class TokenRefresher {
public:
    // Renew this long before the access token's end (or a quarter of its
    // life, for a token that lives shorter than eight hours).
    static constexpr std::chrono::hours kMargin{2};
    // The schedule looks at least this often (refreshTokenTimer's period),
    // and a refused renewal waits at most this long before the next try.
    static constexpr std::chrono::minutes kPeriod{30};
    // A refresh token this close to its end is told to the user.
    static constexpr std::chrono::hours kRefreshNotice{24 * 7};

    TokenRefresher(const net::HttpEngine& engine, jinbao::OAuthSettings settings, std::filesystem::path acIni,
                   platform::SecretSeal& seal, state::TokenStore& tokens, const Clock& clock,
                   std::function<void(const std::string&)> log);
    ~TokenRefresher();
    TokenRefresher(const TokenRefresher&) = delete;
    TokenRefresher& operator=(const TokenRefresher&) = delete;

    // Run after every renewal (the position refresh).
    void SetOnRenewed(std::function<void()> onRenewed);
    // Told (on the renewal's thread) when a renewal fails or the authorization
    // nears its end, with the line the log shows; for the owner's alerts.
    void SetOnTrouble(std::function<void(const std::string&)> onTrouble);

    // The timer's tick: starts a renewal on the worker when one is due; true when started.
    bool Tick();
    // A router call answered that the access token has expired.
    void TokenExpired();
    bool Due() const;

    // For a router call that found expiredToken refused: renews once on the
    // calling thread, unless another call already did; true when a token
    // other than expiredToken is now in use.
    bool RenewAfterExpiry(const std::string& expiredToken, std::stop_token stop = {});
    // At start, before anything uses the token: renews an ended or nearly
    // ended one on the calling thread. true when the token in use is fit.
    bool RenewIfDue(std::stop_token stop = {});
    // Renews now on the calling thread; true when new tokens are in use. Does
    // not tell onRenewed_ (the callers above do).
    bool Refresh(std::stop_token stop = {});

    // The schedule of its own: a thread that renews when due, for the
    // window and the command line alike. A second call does nothing.
    void StartSchedule();
    // A new authorization: the schedule starts, or looks again at once.
    void Authorized();

    // "…天后需要重新授权" when the refresh token ends within kRefreshNotice,
    // at most once a China day; std::nullopt otherwise.
    std::optional<std::string> RefreshTokenNotice();

    void Wait() const { worker_.Wait(); }
    void RequestStop();
    // RequestStop, then returns once no renewal runs and the schedule's
    // thread has ended: after it, nothing of this calls onRenewed_ or onTrouble_.
    void Stop();

private:
    // How long before the access token's end it is renewed: kMargin, or a
    // quarter of the token's life when that is shorter.
    std::chrono::system_clock::duration Margin() const;
    std::chrono::system_clock::time_point RenewAt() const;
    // A refused renewal is asked again this much later: half the margin,
    // kPeriod at most, so the schedule follows the token's own lifetime.
    std::chrono::system_clock::duration RetryWait() const;
    // Renews under the lock when due, then tells onRenewed_ outside it.
    bool RenewWhenDue(std::stop_token stop);
    void Schedule(std::stop_token stop);

    const net::HttpEngine& engine_;
    jinbao::OAuthSettings settings_;
    std::filesystem::path acIni_;
    platform::SecretSeal& seal_;
    state::TokenStore& tokens_;
    const Clock& clock_;
    std::function<void(const std::string&)> log_;
    std::function<void(const std::string&)> onTrouble_;
    std::function<void()> onRenewed_;
    std::atomic<bool> expiredSeen_{false};
    std::atomic<std::int64_t> retryAfter_{0};  // Unix seconds before which a refused renewal waits
    std::mutex renewMutex_;  // one renewal at a time, whoever asks
    std::mutex wakeMutex_;
    std::condition_variable_any wake_;
    bool wakeRequested_ = false;
    std::string lastNoticeDay_;
    platform::OneRunWorker worker_;
    std::jthread schedule_;
};

}  // namespace kestrin::app
