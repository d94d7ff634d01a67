#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "data/clock.h"
#include "jinbao/token_exchange.h"
#include "platform/one_run_worker.h"
#include "state/tokens.h"

namespace kestrin::app {

// Keeps the open-platform authorization alive: the platform's access tokens
// expire a day after they are issued, so on refreshTokenTimer's tick, when the
// stored token is close to its end or a router call found it expired, both
// tokens are renewed with the refresh grant, on a worker of its own.
class TokenRefresher {
public:
    // Renew this long before the access token's end: more than one period of
    // refreshTokenTimer (30 minutes), so a tick always comes in time.
    static constexpr std::chrono::hours kMargin{2};

    TokenRefresher(const net::HttpEngine& engine, jinbao::OAuthSettings settings, std::filesystem::path acIni,
                   platform::SecretSeal& seal, state::TokenStore& tokens, const Clock& clock,
                   std::function<void(const std::string&)> log);

    // The timer's tick: starts a renewal when one is due; true when started.
    bool Tick();
    // A router call answered that the access token has expired.
    void TokenExpired() { expiredSeen_ = true; }
    bool Due() const;

    // Renews now on the calling thread; true when new tokens are in use.
    bool Refresh(std::stop_token stop = {});

    void Wait() const { worker_.Wait(); }
    void RequestStop() { worker_.RequestStop(); }

private:
    const net::HttpEngine& engine_;
    jinbao::OAuthSettings settings_;
    std::filesystem::path acIni_;
    platform::SecretSeal& seal_;
    state::TokenStore& tokens_;
    const Clock& clock_;
    std::function<void(const std::string&)> log_;
    std::atomic<bool> expiredSeen_{false};
    platform::OneRunWorker worker_;
};

}  // namespace kestrin::app
