#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "jinbao/router_call.h"

namespace kestrin::jinbao {

// pdd.ddk.oauth.order.detail.get. Amounts in fen, as text.
struct OrderDetail {
    std::string errorCode;          // error_response.error_code; "10000": no such order
    std::string errorText;          // the transport failure or the platform's complaint; "" if none
    std::string orderSn;            // "" when the reply holds no order
    std::string orderStatusDesc;
    std::string promotionAmount;    // fen
};
inline constexpr std::string_view kNoSuchOrderCode = "10000";
OrderDetail QueryOrderDetail(const RouterClient& router, std::string_view accessToken, std::string_view orderSn);

// One row of pdd.ddk.oauth.order.list.increment.get. Amounts in fen, times in
// Unix seconds, as text.
struct OrderListEntry {
    std::string orderPayTime;
    std::string orderSn;
    std::string pId;
    std::string orderAmount;
    std::string promotionAmount;
    std::string orderStatusDesc;
};
struct OrderList {
    std::string totalCount;        // "" for an error reply or no reply: leave the list as it was
    std::vector<OrderListEntry> orders;
    std::string errorText;
};
// start and end: Unix seconds texts of the update-time range (UnixSecondsText).
OrderList QueryOrderList(const RouterClient& router, std::string_view accessToken, std::string_view startSeconds,
                         std::string_view endSeconds);

}  // namespace kestrin::jinbao
