#include "jinbao/open_orders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "jinbao/open_reply.h"
#include "jinbao/reply_fields.h"

namespace kestrin::jinbao {
namespace {

constexpr std::string_view kListResponse = "order_list_get_response";

bool RangeInOrder(std::int64_t start, std::int64_t end, Outcome& outcome) {
    if (end >= start) return true;
    outcome = Outcome::Failure(FailureKind::NotConfigured, "the range ends before it starts");
    return false;
}

RouterReply CallList(const RouterClient& router, std::string_view accessToken, std::string_view method,
                     std::vector<RouterParam> params) {
    RouterRequest request;
    request.method = method;
    request.timestamp = router.Timestamp(false);
    request.ownParams = std::move(params);
    return router.Call(accessToken, request);
}

// Appends a page's orders; false when maxOrders is reached.
bool Take(std::vector<OpenOrder> page, const OpenOrderPaging& paging, OpenOrderList& list) {
    for (OpenOrder& order : page) {
        if (list.orders.size() >= paging.maxOrders) {
            list.bounded = true;
            return false;
        }
        list.orders.push_back(std::move(order));
    }
    return true;
}

}  // namespace

std::vector<OpenOrder> ReadOpenOrders(const JsonDoc& reply) {
    const std::string listPath = std::string(kListResponse) + ".order_list";
    std::vector<OpenOrder> orders;
    if (reply.TypeOf(listPath) != kJsonArray) return orders;
    for (int i = 0, n = reply.GetCount(listPath); i < n; ++i) {
        const std::string at = listPath + "[" + std::to_string(i) + "].";
        const auto text = [&](const char* member) { return FieldText(reply, at + member); };
        OpenOrder order;
        order.orderSn = text("order_sn");
        order.goodsId = text("goods_id");
        order.goodsSign = text("goods_sign");
        order.goodsName = text("goods_name");
        order.goodsThumbnailUrl = text("goods_thumbnail_url");
        order.goodsQuantity = text("goods_quantity");
        order.goodsPrice = text("goods_price");
        order.orderAmount = text("order_amount");
        order.promotionAmount = text("promotion_amount");
        order.promotionRate = text("promotion_rate");
        order.orderStatus = text("order_status");
        order.orderStatusDesc = text("order_status_desc");
        order.orderCreateTime = text("order_create_time");
        order.orderPayTime = text("order_pay_time");
        order.orderModifyAt = text("order_modify_at");
        order.pId = text("p_id");
        order.customParameters = text("custom_parameters");
        orders.push_back(std::move(order));
    }
    return orders;
}

std::string ReadLastOrderId(const JsonDoc& reply) {
    return FieldText(reply, std::string(kListResponse) + ".last_order_id");
}

std::string ChinaTimeText(std::int64_t unixSeconds) {
    using namespace std::chrono;
    const sys_seconds t{seconds{unixSeconds + 8 * 3600}};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{t - day};
    char text[96];  // room for any value of each field, so the format is never cut
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

std::vector<RouterParam> OrderRangeParams(std::int64_t fromSeconds, std::int64_t toSeconds, int pageSize,
                                          std::string_view lastOrderId) {
    std::vector<RouterParam> params{{"start_time", ChinaTimeText(fromSeconds)},
                                    {"end_time", ChinaTimeText(toSeconds)},
                                    {"page_size", std::to_string(pageSize)}};
    if (!lastOrderId.empty()) params.emplace_back("last_order_id", std::string(lastOrderId));
    return params;
}

Result<OpenOrderList> QueryOrdersByPayTime(const RouterClient& router, std::string_view accessToken,
                                           std::int64_t startSeconds, std::int64_t endSeconds,
                                           const OpenOrderPaging& paging) {
    Outcome outcome;
    if (!RangeInOrder(startSeconds, endSeconds, outcome)) return {outcome, {}};
    const std::int64_t window = std::max<std::int64_t>(1, paging.windowSeconds);
    const int pageSize = std::max(1, paging.pageSize);
    OpenOrderList list;
    for (std::int64_t from = startSeconds, to = 0; from <= endSeconds; from = to + 1) {
        to = std::min(endSeconds, from + window);
        std::string iterator;
        bool ended = false;
        for (int page = 0; page < paging.maxPagesPerWindow && !ended; ++page) {
            const RouterReply reply =
                CallList(router, accessToken, kOrderRangeMethod, OrderRangeParams(from, to, pageSize, iterator));
            ++list.calls;
            outcome = ExpectResponse(reply, kListResponse);
            if (!outcome) return {outcome, {}};
            std::vector<OpenOrder> orders = ReadOpenOrders(reply.doc);
            const std::size_t count = orders.size();
            if (!Take(std::move(orders), paging, list)) return {Outcome::Success(), std::move(list)};
            const std::string next = ReadLastOrderId(reply.doc);
            ended = count < static_cast<std::size_t>(pageSize) || next.empty() || next == iterator;
            if (!ended && router.Stop().stop_requested()) return {Outcome::Failure(FailureKind::Stopped, ""), {}};
            iterator = next;
        }
        list.bounded = list.bounded || !ended;
    }
    return {Outcome::Success(), std::move(list)};
}

Result<OpenOrderList> QueryOrdersByUpdateTime(const RouterClient& router, std::string_view accessToken,
                                              std::int64_t startSeconds, std::int64_t endSeconds,
                                              const OpenOrderPaging& paging) {
    Outcome outcome;
    if (!RangeInOrder(startSeconds, endSeconds, outcome)) return {outcome, {}};
    const std::int64_t window = std::max<std::int64_t>(1, paging.windowSeconds);
    const int pageSize = std::max(1, paging.pageSize);
    OpenOrderList list;
    for (std::int64_t from = startSeconds, to = 0; from <= endSeconds; from = to + 1) {
        to = std::min(endSeconds, from + window);
        bool ended = false;
        for (int page = 1; page <= paging.maxPagesPerWindow && !ended; ++page) {
            const RouterReply reply = CallList(router, accessToken, kOrderListMethod,
                                               {{"start_update_time", std::to_string(from)},
                                                {"end_update_time", std::to_string(to)},
                                                {"page", std::to_string(page)},
                                                {"page_size", std::to_string(pageSize)}});
            ++list.calls;
            outcome = ExpectResponse(reply, kListResponse);
            if (!outcome) return {outcome, {}};
            std::vector<OpenOrder> orders = ReadOpenOrders(reply.doc);
            const std::size_t count = orders.size();
            if (!Take(std::move(orders), paging, list)) return {Outcome::Success(), std::move(list)};
            ended = count < static_cast<std::size_t>(pageSize);
            if (!ended && router.Stop().stop_requested()) return {Outcome::Failure(FailureKind::Stopped, ""), {}};
        }
        list.bounded = list.bounded || !ended;
    }
    return {Outcome::Success(), std::move(list)};
}

}  // namespace kestrin::jinbao
