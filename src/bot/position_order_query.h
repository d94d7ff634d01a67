#pragma once
#include <string>
#include <string_view>

#include "bot/bot_services.h"
#include "jinbao/jinbao_site.h"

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
    PositionOrderQuery(const jinbao::JinbaoSite& site, const state::WindowState& window, ProblemLog log = {});
    std::string QueryPositionOrders(const std::string& positionId, std::stop_token stop) override;

private:
    const jinbao::JinbaoSite& site_;
    const state::WindowState& window_;
    ProblemLog log_;
};

}  // namespace kestrin::bot
