#pragma once
#include <mutex>
#include <string>

namespace kestrin::state {

// The open-platform tokens of the run: loaded at start-up, replaced by an
// authorization, read by every router call on any thread.
struct Tokens {
    std::string accessToken;
    std::string refreshToken;
    std::string tokenTime;  // 10-digit seconds of the last save
    std::string accessExpiresAt;   // Unix seconds, as the token reply said; "" when unknown
    std::string refreshExpiresAt;  // Unix seconds; "" when unknown
};

class TokenStore {
public:
    Tokens Get() const {
        std::lock_guard lock(mutex_);
        return tokens_;
    }
    void Set(Tokens tokens) {
        std::lock_guard lock(mutex_);
        tokens_ = std::move(tokens);
    }
    std::string AccessToken() const {
        std::lock_guard lock(mutex_);
        return tokens_.accessToken;
    }

private:
    mutable std::mutex mutex_;
    Tokens tokens_;
};

}  // namespace kestrin::state
