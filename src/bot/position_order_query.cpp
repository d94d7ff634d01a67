#include "bot/position_order_query.h"

#include <array>
#include <algorithm>

#include "bot/agent_amount.h"
#include "state/window_state.h"

namespace kestrin::bot {

bool ValidAgentOrderStatus(std::string_view status) {
    static constexpr std::array<std::string_view, 4> kValid = {"已结算", "已支付待成团", "已成团", "确认收货"};
    return std::ranges::find(kValid, status) != kValid.end();
}

PositionOrderQuery::PositionOrderQuery(const jinbao::JinbaoSite& site, const state::WindowState& window,
                                       ProblemLog log)
    : site_(site), window_(window), log_(std::move(log)) {}

std::string PositionOrderQuery::QueryPositionOrders(const std::string& positionId, std::stop_token stop) {
    const jinbao::SiteOrderList list = site_.SiteOrders(window_.agentQueryStartDateEdit.Text(),
                                                        window_.queryEndDateEdit.Text(), positionId, std::move(stop));
    std::int64_t totalFen = 0;
    std::size_t valid = 0;
    if (list.outcome) {
        for (const jinbao::SiteOrder& order : list.orders) {
            if (!ValidAgentOrderStatus(order.orderStatusDesc)) continue;
            totalFen += LeadingWholeNumber(order.promotionAmount);
            ++valid;
        }
    } else if (log_) {
        log_("代理订单查询失败：" + list.outcome.Describe());
    }
    if (list.bounded && log_)
        log_("代理订单查询只统计了前" + std::to_string(list.orders.size()) + "笔订单，请缩短查询时间");
    return "共为您的推广位找到：" + std::to_string(list.orders.size()) + "笔订单\r\n其中有效订单：" +
           std::to_string(valid) + "笔\r\n有效订单共计金额：" +
           AgentAmountText(totalFen, window_.agentPercentEdit.Text()) +
           "元\r\nPS:有效订单包括已结算、已支付待成团、已成团、已确认收货等";
}

}  // namespace kestrin::bot
