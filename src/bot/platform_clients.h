#pragma once
#include <functional>
#include <stop_token>
#include <string>

#include "bot/bot_services.h"
#include "data/clock.h"
#include "jinbao/jinbao_site.h"
#include "jinbao/router_call.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::state {
class TokenStore;
}

namespace kestrin::bot {

// The account part of every promotion position id, read afresh for each reply.
using PidPrefixSource = std::function<std::string()>;

// What the features need to reach the open platform and the Jinbao web site.
// Router clients are made per call, so each call carries the stop token of
// the message it answers; the site takes it with each call.
class PlatformClients {
public:
    PlatformClients(const net::HttpEngine& engine, jinbao::OpenPlatformSettings settings, std::string jinbaoHost,
                    const Clock& clock, const state::TokenStore& tokens);

    jinbao::RouterClient Router(std::stop_token stop) const;
    const jinbao::JinbaoSite& Site() const { return site_; }
    std::string AccessToken() const;

private:
    const net::HttpEngine* engine_;
    jinbao::OpenPlatformSettings settings_;
    jinbao::JinbaoWebSite site_;
    const Clock* clock_;
    const state::TokenStore* tokens_;
};

}  // namespace kestrin::bot
