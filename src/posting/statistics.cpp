#include "posting/statistics.h"

#include <utility>

#include "jinbao/jinbao_web.h"
#include "jinbao/orders.h"
#include "jinbao/unix_seconds.h"
#include "posting/order_texts.h"
#include "state/action_table.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::posting {

Statistics::Statistics(state::WindowState& state, state::UserInterface& ui, const jinbao::JinbaoSite& site,
                       const jinbao::RouterSource& routers, StatisticsSettings settings)
    : state_(state), ui_(ui), site_(site), routers_(routers), settings_(std::move(settings)) {}

void Statistics::RegisterActions(state::ActionTable& actions) {
    actions.Set("orderQueryButton", [this] { Query(); });
}

void Statistics::Query() {
    std::string start = state_.queryStartDateEdit.Text();
    std::string end = state_.queryEndDateEdit.Text();
    // The dates are captured by value because the run outlives this call, so later edits of the
    // fields do not reach it.
    worker_.TryRun([this, start, end](std::stop_token stop) {
        Summary(start, end, stop);
        if (!stop.stop_requested()) OrderList(start, end, stop);
    });
}

void Statistics::Summary(const std::string& start, const std::string& end, std::stop_token stop) {
    const jinbao::OrderStats stats = site_.Stats(start, end, stop);
    if (stop.stop_requested()) return;
    if (stats.outcome)
        state_.orderSummaryLabel.SetText(OrderSummaryText(stats));
    else
        ui_.ShowMessage(stats.outcome.serviceMessage);
}

void Statistics::OrderList(const std::string& start, const std::string& end, std::stop_token stop) {
    // A date that is not a date gives no range worth asking for; the list
    // stays as it was, as after any refused query.
    const std::optional<std::string> startSeconds = jinbao::UnixSecondsTextOfDate(start);
    const std::optional<std::string> endSeconds = jinbao::UnixSecondsTextOfDate(end);
    if (!startSeconds || !endSeconds) return;
    const jinbao::RouterClient router = routers_.Router(stop);
    const jinbao::OrderList list = jinbao::QueryOrderList(router, routers_.AccessToken(), *startSeconds, *endSeconds);
    if (stop.stop_requested()) return;
    if (settings_.log && !list.outcome) settings_.log("——订单列表查询失败：" + list.outcome.Describe());
    if (list.totalCount.empty()) return;
    if (settings_.log && list.bounded)
        settings_.log("——订单列表只显示前" + std::to_string(list.orders.size()) + "条，请缩短日期范围");
    std::vector<std::vector<std::string>> rows;
    rows.reserve(list.orders.size());
    for (const jinbao::OrderListEntry& order : list.orders)
        rows.push_back({OrderTimeText(order.orderPayTime), order.orderSn, order.pId, YuanTextOfFen(order.orderAmount),
                        YuanTextOfFen(order.promotionAmount), order.orderStatusDesc});
    state_.orderStatsList.ReplaceRows(std::move(rows));
}

}  // namespace kestrin::posting
