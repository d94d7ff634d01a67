#include "bot/platform_clients.h"

namespace kestrin::bot {

PlatformClients::PlatformClients(const net::HttpEngine& engine, const jinbao::RouterSource& routers,
                                 std::string jinbaoHost, jinbao::JinbaoSource source)
    : routers_(&routers), site_(jinbao::MakeJinbaoSite(source, engine, routers, std::move(jinbaoHost))) {}

jinbao::RouterClient PlatformClients::Router(std::stop_token stop) const { return routers_->Router(std::move(stop)); }

std::string PlatformClients::AccessToken() const { return routers_->AccessToken(); }

}  // namespace kestrin::bot
