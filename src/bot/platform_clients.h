#pragma once
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "bot/bot_services.h"
#include "data/clock.h"
#include "jinbao/jinbao_site.h"
#include "jinbao/router_source.h"

namespace kestrin::net {
class HttpEngine;
}

namespace kestrin::bot {

// The account part of every promotion position id, read afresh for each reply.
using PidPrefixSource = std::function<std::string()>;

// What the features need to reach the open platform and the Jinbao web site.
// Router clients are made per call, so each call carries the stop token of
// the message it answers, and come with the token from the run's router
// source; the site takes the stop token with each call. Site() is the goods
// and orders source the setting chose (the open platform through the same
// router source, or the web site at jinbaoHost).
class PlatformClients {
public:
    PlatformClients(const net::HttpEngine& engine, const jinbao::RouterSource& routers, std::string jinbaoHost,
                    jinbao::JinbaoSource source);

    jinbao::RouterClient Router(std::stop_token stop) const;
    const jinbao::JinbaoSite& Site() const { return *site_; }
    std::string AccessToken() const;

private:
    const jinbao::RouterSource* routers_;
    std::unique_ptr<jinbao::JinbaoSite> site_;
};

}  // namespace kestrin::bot
