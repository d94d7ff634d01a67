#pragma once
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "bot/bot_services.h"
#include "bot/platform_clients.h"
#include "bot/rebate_ledger.h"
#include "jinbao/orders.h"

namespace kestrin::state {
class WindowState;
}

namespace kestrin::bot {

inline constexpr std::string_view kOrderQueryBusyText = "订单查询繁忙，请稍后再发一次订单号";
inline constexpr std::string_view kAlreadyClaimedText = "订单号已经领取！";
inline constexpr std::string_view kNoOrderStatus = "无订单信息";
inline constexpr std::string_view kLedgerWriteFailedText = "红包登记失败，请稍后再试";
inline constexpr std::string_view kInvalidPasswordText = "无效密码";
inline constexpr std::string_view kReleaseRefusedText = "密码状态异常！无法发放";
inline constexpr std::string_view kReleaseWriteFailedText = "状态更改失败，请稍后再试";
inline constexpr std::string_view kQueryPasswordWord = "查询密码";
inline constexpr std::string_view kReleasePasswordWord = "发放密码";

// Looks one order up on the open platform (pdd.ddk.oauth.order.detail.get).
using OrderLookup = std::function<jinbao::OrderDetail(const std::string& orderSn, std::stop_token stop)>;
OrderLookup PlatformOrderLookup(const PlatformClients& clients);

// An order text that could not stand on one line of the ledger as typed: a
// control character (line breaks included) or bytes that are not UTF-8.
bool UnfitOrderText(std::string_view orderText);

// Red-packet claims by order number and the password ledger behind them.
class RebateClaims final : public RebateService {
public:
    RebateClaims(OrderLookup lookup, const state::WindowState& window, RebateLedger& ledger, ProblemLog log = {});

    std::string ClaimRebate(const std::string& orderText, std::stop_token stop) override;
    std::string QueryPassword(const std::string& text) override;
    std::string ReleasePassword(const std::string& text) override;

private:
    std::string NoAmount(std::string_view status) const;
    void Report(const std::string& message) const;

    OrderLookup lookup_;
    const state::WindowState& window_;
    RebateLedger& ledger_;
    ProblemLog log_;
};

}  // namespace kestrin::bot
