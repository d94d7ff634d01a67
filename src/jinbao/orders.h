#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "data/outcome.h"
#include "jinbao/router_call.h"

namespace kestrin::jinbao {

// pdd.ddk.oauth.order.detail.get. Amounts in fen, as text.
struct OrderDetail {
    Outcome outcome;                // the transport failure or the platform's complaint; its
                                    // serviceCode kNoSuchOrderCode: no such order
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
    std::string totalCount;        // orders listed, as text; "" when a call failed: leave the list as it was
    std::vector<OrderListEntry> orders;
    Outcome outcome;
    bool bounded = false;          // kMaxListedOrders was reached; later orders are left out
};

inline constexpr std::size_t kMaxListedOrders = 20000;

// The platform answers at most a day of update times per call and pages
// its answer; a range is asked window by window, page by page.
struct OrderPaging {
    long long windowSeconds = 24 * 3600;  // the longest range one call may cover
    int pageSize = 100;                    // orders per page (the platform's most)
    std::size_t maxOrders = kMaxListedOrders;  // stop listing here, whatever the range holds
};

// start and end: Unix seconds texts of the update-time range (UnixSecondsText).
// Each window [from, from + windowSeconds] (both ends included) is paged
// from page 1 until a page lists fewer than pageSize orders. A failed call
// ends the query with its outcome.
OrderList QueryOrderList(const RouterClient& router, std::string_view accessToken, std::string_view startSeconds,
                         std::string_view endSeconds, const OrderPaging& paging = {});

}  // namespace kestrin::jinbao
