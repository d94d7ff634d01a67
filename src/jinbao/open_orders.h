#pragma once
// The promotion orders of the account from the open platform, by pay time
// (order.list.range.get, paged with an iterator) or by update time
// (order.list.increment.get, paged by number), over ranges longer than one
// call may cover.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/json_doc.h"
#include "data/outcome.h"
#include "jinbao/router_call.h"

namespace kestrin::jinbao {

inline constexpr std::string_view kOrderRangeMethod = "pdd.ddk.oauth.order.list.range.get";

// One order of either list. Texts as the reply gives them ("" when missing):
// amounts in fen, the rate in thousandths, times in Unix seconds.
struct OpenOrder {
    std::string orderSn;
    std::string goodsId;
    std::string goodsSign;
    std::string goodsName;
    std::string goodsThumbnailUrl;
    std::string goodsQuantity;
    std::string goodsPrice;        // fen, one piece
    std::string orderAmount;       // fen, paid
    std::string promotionAmount;   // fen, the commission
    std::string promotionRate;     // thousandths
    std::string orderStatus;       // -1 unpaid, 0 paid, 1 grouped, 2 received, 3 verified, 4 failed, 5 settled…
    std::string orderStatusDesc;
    std::string orderCreateTime;
    std::string orderPayTime;
    std::string orderModifyAt;
    std::string pId;
    std::string customParameters;
};

// The orders of a list reply's order_list_get_response.order_list.
std::vector<OpenOrder> ReadOpenOrders(const JsonDoc& reply);
// order_list_get_response.last_order_id of a range reply ("" when none).
std::string ReadLastOrderId(const JsonDoc& reply);

struct OpenOrderList {
    std::vector<OpenOrder> orders;
    bool bounded = false;  // maxOrders or maxPagesPerWindow was reached; later orders are left out
    int calls = 0;         // router calls made
};

// How a range is asked: windows of at most windowSeconds between their two
// ends (both included; the next starts a second later), each paged.
struct OpenOrderPaging {
    std::int64_t windowSeconds = 24 * 3600;
    int pageSize = 100;
    std::size_t maxOrders = 20000;
    int maxPagesPerWindow = 1000;  // a reply that never ends its pages is cut here
};
// range.get's paging: its pages may hold 300 orders ("建议300").
inline constexpr int kRangePageSize = 300;
inline OpenOrderPaging RangePaging() {
    OpenOrderPaging paging;
    paging.pageSize = kRangePageSize;
    return paging;
}

// "yyyy-MM-dd HH:mm:ss" of Unix seconds in China time (UTC+8), as range.get
// takes its start_time and end_time.
std::string ChinaTimeText(std::int64_t unixSeconds);

// range.get's own parameters of one page: start_time, end_time, page_size,
// and last_order_id after the first page.
std::vector<RouterParam> OrderRangeParams(std::int64_t fromSeconds, std::int64_t toSeconds, int pageSize,
                                          std::string_view lastOrderId);

// The orders paid in [startSeconds, endSeconds]. Each window is paged with
// the iterator the platform gives (last_order_id) until a page lists fewer
// than pageSize orders or the iterator stops moving. A failed call ends the
// query with its outcome and no orders.
Result<OpenOrderList> QueryOrdersByPayTime(const RouterClient& router, std::string_view accessToken,
                                           std::int64_t startSeconds, std::int64_t endSeconds,
                                           const OpenOrderPaging& paging = RangePaging());

// The orders updated in [startSeconds, endSeconds], paged by page number.
Result<OpenOrderList> QueryOrdersByUpdateTime(const RouterClient& router, std::string_view accessToken,
                                              std::int64_t startSeconds, std::int64_t endSeconds,
                                              const OpenOrderPaging& paging = {});

}  // namespace kestrin::jinbao
