#pragma once
#include <stop_token>
#include <string>

#include "data/clock.h"
#include "jinbao/router_source.h"
#include "platform/config.h"
#include "state/tokens.h"

namespace kestrin::testing {

// A router source for tests of one feature: clients for the configured
// gateway with the token in the store, and no renewal behind them.
class PlainRouters final : public jinbao::RouterSource {
public:
    PlainRouters(const net::HttpEngine& engine, const platform::Config& config, const state::TokenStore& tokens,
                 const Clock& clock)
        : engine_(engine), settings_(jinbao::OpenPlatformSettings::From(config)), tokens_(tokens), clock_(clock) {}

    jinbao::RouterClient Router(std::stop_token stop) const override {
        return jinbao::RouterClient(engine_, settings_, clock_, std::move(stop));
    }
    std::string AccessToken() const override { return tokens_.AccessToken(); }

private:
    const net::HttpEngine& engine_;
    jinbao::OpenPlatformSettings settings_;
    const state::TokenStore& tokens_;
    const Clock& clock_;
};

}  // namespace kestrin::testing
