#pragma once
#include <functional>
#include <stop_token>
#include <string>

#include "bot/bot_services.h"
#include "data/clock.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/router_source.h"

namespace kestrin::net {
class HttpEngine;
}

namespace kestrin::bot {

// The account part of every promotion position id, read afresh for each reply.
using PidPrefixSource = std::function<std::string()>;

// What the features need to reach the open platform, the Jinbao web site and
// the short-link service. The clients are made per call, so each call carries
// the stop token of the message it answers; router clients and the token come
// from the run's router source.
class PlatformClients {
public:
    PlatformClients(const net::HttpEngine& engine, const jinbao::RouterSource& routers, std::string jinbaoHost);

    jinbao::RouterClient Router(std::stop_token stop) const;
    jinbao::JinbaoWebClient Site(std::stop_token stop) const;
    std::string AccessToken() const;
    const net::HttpEngine& Engine() const { return *engine_; }

private:
    const net::HttpEngine* engine_;
    const jinbao::RouterSource* routers_;
    std::string jinbaoHost_;
};

}  // namespace kestrin::bot
