#include "bot/platform_clients.h"

#include "state/tokens.h"

namespace kestrin::bot {

PlatformClients::PlatformClients(const net::HttpEngine& engine, jinbao::OpenPlatformSettings settings,
                                 std::string jinbaoHost, const Clock& clock, const state::TokenStore& tokens)
    : engine_(&engine),
      settings_(std::move(settings)),
      site_(engine, std::move(jinbaoHost)),
      clock_(&clock),
      tokens_(&tokens) {}

jinbao::RouterClient PlatformClients::Router(std::stop_token stop) const {
    return jinbao::RouterClient(*engine_, settings_, *clock_, std::move(stop));
}

std::string PlatformClients::AccessToken() const { return tokens_->AccessToken(); }

}  // namespace kestrin::bot
