#include "bot/rebate_claims.h"

#include "data/encoding.h"
#include "data/numbers.h"
#include "jinbao/goods_template.h"
#include "state/window_state.h"

namespace kestrin::bot {
namespace {

std::string RemoveAll(std::string text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) text.erase(at, word.size());
    return text;
}

}  // namespace

OrderLookup PlatformOrderLookup(const PlatformClients& clients) {
    return [&clients](const std::string& orderSn, std::stop_token stop) {
        return jinbao::QueryOrderDetail(clients.Router(std::move(stop)), clients.AccessToken(), orderSn);
    };
}

bool UnfitOrderText(std::string_view orderText) {
    for (const char ch : orderText) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return !IsValidUtf8(orderText);
}

RebateClaims::RebateClaims(OrderLookup lookup, const state::WindowState& window, RebateLedger& ledger,
                           ProblemLog log)
    : lookup_(std::move(lookup)), window_(window), ledger_(ledger), log_(std::move(log)) {}

void RebateClaims::Report(const std::string& message) const {
    if (log_) log_(message);
}

std::string RebateClaims::NoAmount(std::string_view status) const {
    return jinbao::FillPlaceholders(window_.rebateNoAmountTemplateEdit.Text(), {{"{订单状态}", std::string(status)}});
}

std::string RebateClaims::ClaimRebate(const std::string& orderText, std::stop_token stop) {
    // Such a text could never be the platform's order number, and written as
    // it is it would change the ledger's lines.
    if (UnfitOrderText(orderText)) return NoAmount(kNoOrderStatus);

    const jinbao::OrderDetail detail = lookup_(orderText, std::move(stop));
    if (!detail.outcome) Report("订单查询失败：" + detail.outcome.Describe());
    // A platform that asks us to slow down has not said the order does not exist.
    if (detail.outcome.kind == FailureKind::RateLimited) return std::string(kOrderQueryBusyText);

    auto lock = ledger_.Lock();
    if (ledger_.Holds(orderText)) return std::string(kAlreadyClaimedText);
    if (detail.outcome.serviceCode == jinbao::kNoSuchOrderCode) return NoAmount(kNoOrderStatus);
    // An empty order number is no match, else an empty text on an empty
    // ledger would be paid for a reply that holds no order at all.
    if (detail.orderSn.empty() || detail.orderSn != orderText) return NoAmount(kNoOrderStatus);
    if (window_.validOrderStatusesEdit.Text().find(detail.orderStatusDesc) == std::string::npos)
        return NoAmount(detail.orderStatusDesc);

    const double amount = LeadingNumber(detail.promotionAmount) * LeadingNumber(window_.rebateRatioEdit.Text()) / 10000;
    const std::string amountText = NumberToText(amount);
    std::string password;
    try {
        password = ledger_.NewPassword();
    } catch (const std::exception& error) {
        Report(std::string("红包密码生成失败：") + error.what());
        return std::string(kLedgerWriteFailedText);
    }
    if (!ledger_.Record(password, amountText, orderText)) {
        Report("红包记录写入失败：" + ledger_.Path().string());
        return std::string(kLedgerWriteFailedText);
    }
    return jinbao::FillPlaceholders(window_.rebateSuccessTemplateEdit.Text(),
                                    {{"{订单号}", orderText}, {"{红包}", amountText}, {"{密码}", password}});
}

std::string RebateClaims::QueryPassword(const std::string& text) {
    const std::string password = RemoveAll(RemoveAll(text, " "), kQueryPasswordWord);
    const std::string amount = ledger_.Amount(password);
    if (amount.empty()) return std::string(kInvalidPasswordText);
    return "密码有效，应发送红包：" + amount + "元\r\n目前状态：" + ledger_.State(password);
}

std::string RebateClaims::ReleasePassword(const std::string& text) {
    const std::string password = RemoveAll(RemoveAll(text, " "), kReleasePasswordWord);
    auto lock = ledger_.Lock();
    if (ledger_.State(password) != kUnpaidState) return std::string(kReleaseRefusedText);
    if (!ledger_.MarkPaid(password)) {
        Report("红包记录写入失败：" + ledger_.Path().string());
        return std::string(kReleaseWriteFailedText);
    }
    return "操作成功！\r\n密码：" + password + "，状态已更改为已发放";
}

}  // namespace kestrin::bot
