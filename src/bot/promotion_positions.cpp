#include "bot/promotion_positions.h"

#include "jinbao/positions.h"
#include "state/action_table.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::bot {

PromotionPositions::PromotionPositions(const jinbao::RouterSource& routers, state::WindowState& window,
                                       state::UserInterface& ui, const PositionChoice& choice,
                                       std::function<void(const std::string&)> log)
    : routers_(routers), window_(window), ui_(ui), choice_(choice), log_(std::move(log)) {}

void PromotionPositions::RegisterActions(state::ActionTable& actions) {
    actions.Set("refreshPidsButton", [this] { StartRefresh(); });
}

std::string PromotionPositions::PidPrefix() const {
    std::lock_guard lock(prefixMutex_);
    return pidPrefix_;
}

bool PromotionPositions::StartRefresh() {
    return worker_.TryRun([this](std::stop_token stop) { Refresh(stop); });
}

void PromotionPositions::Refresh(std::stop_token stop) {
    // The start-up refresh, the button's and the session driver's may overlap.
    std::unique_lock refreshing(refreshMutex_);
    const jinbao::RouterClient router = routers_.Router(stop);
    jinbao::PositionRefresh refresh = jinbao::RefreshPromotionPositions(router, routers_.AccessToken());
    // A run cut short by the end of the program changes nothing.
    if (stop.stop_requested()) return;
    std::vector<state::ComboItem> items;
    items.reserve(refresh.positions.size());
    for (const jinbao::PromotionPosition& position : refresh.positions)
        items.push_back({position.name, position.number});
    window_.pidCombo.SetItems(items);
    window_.groupPidCombo.SetItems(std::move(items));
    window_.pidCombo.Select(0);
    window_.groupPidCombo.Select(0);
    if (!refresh.pidPrefix.empty()) {
        std::lock_guard lock(prefixMutex_);
        pidPrefix_ = refresh.pidPrefix;
    }
    for (const std::string& problem : choice_.ApplyPositions(window_))
        if (log_) log_(problem);
    refreshing.unlock();
    if (!refresh.outcome) ui_.ShowMessage(refresh.outcome.errorText);
}

}  // namespace kestrin::bot
