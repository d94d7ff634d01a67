#include "jinbao/orders.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "jinbao/reply_fields.h"

namespace kestrin::jinbao {
namespace {

std::optional<long long> Seconds(std::string_view text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

OrderDetail QueryOrderDetail(const RouterClient& router, std::string_view accessToken, std::string_view orderSn) {
    RouterRequest request;
    request.method = kOrderDetailMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = {{"order_sn", std::string(orderSn)}};
    const RouterReply reply = router.Call(accessToken, request);
    OrderDetail detail;
    detail.outcome = reply.outcome;
    detail.orderSn = FieldText(reply.doc, "order_detail_response.order_sn");
    detail.orderStatusDesc = reply.doc.GetText("order_detail_response.order_status_desc");
    detail.promotionAmount = FieldText(reply.doc, "order_detail_response.promotion_amount");
    return detail;
}

OrderList QueryOrderList(const RouterClient& router, std::string_view accessToken, std::string_view startSeconds,
                         std::string_view endSeconds, const OrderPaging& paging) {
    OrderList list;
    const std::optional<long long> first = Seconds(startSeconds), last = Seconds(endSeconds);
    if (!first || !last || *last < *first) {
        list.outcome = Outcome::Failure(FailureKind::NotConfigured, "the range is not two times in order");
        return list;
    }
    const long long window = std::max(1LL, paging.windowSeconds);
    const int pageSize = std::max(1, paging.pageSize);
    // A window spans at most `window` seconds between its two ends, both
    // included (a whole day is one call); the next starts a second later.
    for (long long from = *first, to = 0; from <= *last && !list.bounded; from = to + 1) {
        to = std::min(*last, from + window);
        for (int page = 1;; ++page) {
            RouterRequest request;
            request.method = kOrderListMethod;
            request.timestamp = router.Timestamp(false);
            request.ownParams = {{"start_update_time", std::to_string(from)},
                                 {"end_update_time", std::to_string(to)},
                                 {"page", std::to_string(page)},
                                 {"page_size", std::to_string(pageSize)}};
            const RouterReply reply = router.Call(accessToken, request);
            if (!reply.outcome || FieldText(reply.doc, "order_list_get_response.total_count").empty()) {
                list.outcome = reply.outcome ? Outcome::Failure(FailureKind::BadReply, "reply without total_count")
                                             : reply.outcome;
                list.totalCount.clear();
                return list;
            }
            const int count = reply.doc.GetCount("order_list_get_response.order_list");
            for (int i = 0; i < count; ++i) {
                if (list.orders.size() >= paging.maxOrders) {
                    list.bounded = true;
                    break;
                }
                const std::string item = "order_list_get_response.order_list[" + std::to_string(i) + "].";
                list.orders.push_back({FieldText(reply.doc, item + "order_pay_time"),
                                       FieldText(reply.doc, item + "order_sn"), FieldText(reply.doc, item + "p_id"),
                                       FieldText(reply.doc, item + "order_amount"),
                                       FieldText(reply.doc, item + "promotion_amount"),
                                       reply.doc.GetText(item + "order_status_desc")});
            }
            if (list.bounded || count < pageSize || router.Stop().stop_requested()) break;
        }
        if (router.Stop().stop_requested()) break;
    }
    list.totalCount = std::to_string(list.orders.size());
    return list;
}

}  // namespace kestrin::jinbao
