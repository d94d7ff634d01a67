#pragma once
#include <string>
#include <string_view>

#include "bot/bot_services.h"
#include "bot/platform_clients.h"

namespace kestrin::state {
class WindowState;
}

namespace kestrin::bot {

// The statuses of an order that counts for an agent.
bool ValidAgentOrderStatus(std::string_view status);

// The agents' self-service query: a position's orders from the Jinbao web
// site, the valid ones counted and their commission scaled by agentPercentEdit.
class PositionOrderQuery final : public OrderQueryService {
public:
    PositionOrderQuery(const PlatformClients& clients, const state::WindowState& window, ProblemLog log = {});
    std::string QueryPositionOrders(const std::string& positionId, std::stop_token stop) override;

private:
    const PlatformClients& clients_;
    const state::WindowState& window_;
    ProblemLog log_;
};

}  // namespace kestrin::bot
