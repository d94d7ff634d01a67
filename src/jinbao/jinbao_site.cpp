#include "jinbao/jinbao_site.h"

#include <charconv>
#include <optional>

#include "jinbao/open_goods.h"
#include "jinbao/open_orders.h"
#include "jinbao/unix_seconds.h"
#include "platform/config.h"

namespace kestrin::jinbao {

JinbaoSource JinbaoSourceOf(std::string_view setting) {
    return setting == "web" ? JinbaoSource::Web : JinbaoSource::OpenApi;
}

JinbaoSource JinbaoSourceOf(const platform::Config& config) { return JinbaoSourceOf(config.Get("JinbaoSource")); }

GoodsListResult JinbaoWebSite::Goods(const GoodsQuery& query, std::stop_token stop) const {
    return QueryGoodsList(Client(std::move(stop)), query);
}

GoodsListResult JinbaoWebSite::HotList(std::stop_token stop) const { return QueryHotList(Client(std::move(stop))); }

SiteOrderList JinbaoWebSite::SiteOrders(std::string_view startTime, std::string_view endTime, std::string_view pid,
                                        std::stop_token stop) const {
    return QuerySiteOrders(Client(std::move(stop)), startTime, endTime, pid);
}

OrderStats JinbaoWebSite::Stats(std::string_view startTime, std::string_view endTime, std::stop_token stop) const {
    return QueryOrderStats(Client(std::move(stop)), startTime, endTime);
}

namespace {

GoodsListResult GoodsOf(Result<OpenGoodsPage> page) {
    GoodsListResult result;
    result.outcome = std::move(page.outcome);
    result.goods.reserve(page.value.goods.size());
    for (const OpenGoods& goods : page.value.goods) result.goods.push_back(ToGoodsItem(goods));
    return result;
}

std::optional<std::int64_t> SecondsOf(std::string_view typedDate) {
    const std::optional<std::string> text = UnixSecondsTextOfDate(typedDate);
    if (!text) return std::nullopt;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return seconds;
}

// The orders paid on the dates, the end date included; Refused without a
// call when either text is not a date.
Result<OpenOrderList> OrdersOfDates(const RouterSource& routers, std::string_view startDate, std::string_view endDate,
                                    std::stop_token stop) {
    const std::optional<std::int64_t> start = SecondsOf(startDate);
    const std::optional<std::int64_t> end = SecondsOf(endDate);
    if (!start || !end)
        return {Outcome::Answered(FailureKind::Refused, "not a date: " + std::string(start ? endDate : startDate), {},
                                  "日期格式不正确")};
    const RouterClient router = routers.Router(std::move(stop));
    return QueryOrdersByPayTime(router, routers.AccessToken(), *start, *end + 24 * 3600 - 1);
}

std::int64_t WholeNumber(std::string_view text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

GoodsListResult OpenPlatformSite::Goods(const GoodsQuery& query, std::stop_token stop) const {
    if (query.pageNumber < 1) return {};
    const RouterClient router = routers_->Router(std::move(stop));
    return GoodsOf(SearchGoods(router, routers_->AccessToken(),
                               CollectionSearch(query.pageNumber, query.categoryId, query.keyword)));
}

GoodsListResult OpenPlatformSite::HotList(std::stop_token stop) const {
    const RouterClient router = routers_->Router(std::move(stop));
    RecommendQuery query;
    query.channel = RecommendChannel::RealTimeHot;
    query.limit = 100;
    return GoodsOf(RecommendAll(router, routers_->AccessToken(), query));
}

std::string OrderStatusText(std::string_view orderStatus, std::string_view orderStatusDesc) {
    if (orderStatus == "0") return "已支付待成团";
    if (orderStatus == "1") return "已成团";
    if (orderStatus == "2" || orderStatus == "3") return "确认收货";
    if (orderStatus == "5") return "已结算";
    return std::string(orderStatusDesc);
}

SiteOrderList OpenPlatformSite::SiteOrders(std::string_view startTime, std::string_view endTime,
                                           std::string_view pid, std::stop_token stop) const {
    Result<OpenOrderList> list = OrdersOfDates(*routers_, startTime, endTime, std::move(stop));
    SiteOrderList result;
    result.outcome = std::move(list.outcome);
    if (!result.outcome) return result;
    for (const OpenOrder& order : list.value.orders)
        if (order.pId == pid)
            result.orders.push_back({OrderStatusText(order.orderStatus, order.orderStatusDesc), order.promotionAmount});
    result.total = std::to_string(result.orders.size());
    result.bounded = list.value.bounded;
    return result;
}

OrderStats OpenPlatformSite::Stats(std::string_view startTime, std::string_view endTime, std::stop_token stop) const {
    Result<OpenOrderList> list = OrdersOfDates(*routers_, startTime, endTime, std::move(stop));
    OrderStats stats;
    stats.clicksKnown = false;
    stats.outcome = std::move(list.outcome);
    if (!stats.outcome) {
        // The summary's failure box shows the service's words.
        if (stats.outcome.serviceMessage.empty()) stats.outcome.serviceMessage = stats.outcome.errorText;
        return stats;
    }
    std::int64_t paid = 0, grouped = 0, paidFen = 0, groupedFen = 0;
    for (const OpenOrder& order : list.value.orders) {
        const std::string& status = order.orderStatus;
        if (status == "-1") continue;  // not paid
        const std::int64_t fen = WholeNumber(order.promotionAmount);
        ++paid;
        paidFen += fen;
        if (status == "1" || status == "2" || status == "3" || status == "5") {
            ++grouped;
            groupedFen += fen;
        }
    }
    stats.payOrderNum = std::to_string(paid);
    stats.groupSuccessNum = std::to_string(grouped);
    stats.payFeeAmount = std::to_string(paidFen);
    stats.groupFeeAmount = std::to_string(groupedFen);
    return stats;
}

std::unique_ptr<JinbaoSite> MakeJinbaoSite(JinbaoSource source, const net::HttpEngine& engine,
                                           const RouterSource& routers, std::string host) {
    if (source == JinbaoSource::Web) return std::make_unique<JinbaoWebSite>(engine, std::move(host));
    return std::make_unique<OpenPlatformSite>(routers);
}

}  // namespace kestrin::jinbao
