#pragma once
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "data/outcome.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/router_source.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::platform {
class Config;
}

namespace kestrin::jinbao {

// Where the goods lists, the agents' order list and the statistics come
// from: the open platform (JinbaoSource=openapi, the default) or the Jinbao
// web site as a browser reaches it (JinbaoSource=web, which needs the site's
// password login).
enum class JinbaoSource { OpenApi, Web };
// "web" → Web; anything else (the default "openapi" included) → OpenApi.
JinbaoSource JinbaoSourceOf(std::string_view setting);
JinbaoSource JinbaoSourceOf(const platform::Config& config);

// The goods, order and statistics calls as the features make them, each
// with the stop token of the work it serves; tests hand the features a fake.
// Dates are the page's texts as typed ("2018-05-01").
class JinbaoSite {
public:
    virtual ~JinbaoSite() = default;
    virtual GoodsListResult Goods(const GoodsQuery& query, std::stop_token stop) const = 0;
    virtual GoodsListResult HotList(std::stop_token stop) const = 0;
    virtual SiteOrderList SiteOrders(std::string_view startTime, std::string_view endTime, std::string_view pid,
                                     std::stop_token stop) const = 0;
    virtual OrderStats Stats(std::string_view startTime, std::string_view endTime, std::stop_token stop) const = 0;
};

// The site at JinbaoWebHost through the engine (its cookie store carries the login).
class JinbaoWebSite final : public JinbaoSite {
public:
    JinbaoWebSite(const net::HttpEngine& engine, std::string host) : engine_(&engine), host_(std::move(host)) {}

    GoodsListResult Goods(const GoodsQuery& query, std::stop_token stop) const override;
    GoodsListResult HotList(std::stop_token stop) const override;
    SiteOrderList SiteOrders(std::string_view startTime, std::string_view endTime, std::string_view pid,
                             std::stop_token stop) const override;
    OrderStats Stats(std::string_view startTime, std::string_view endTime, std::stop_token stop) const override;

private:
    JinbaoWebClient Client(std::stop_token stop) const { return JinbaoWebClient(*engine_, host_, std::move(stop)); }

    const net::HttpEngine* engine_;
    std::string host_;
};

// The same jobs through the open platform's documented methods, with the
// run's router clients: goods.search for the goods list, the recommend
// channel 实时热销榜 for the hot list, order.list.range.get for the orders
// and the statistics. Nothing here reaches the web site or needs its login.
class OpenPlatformSite final : public JinbaoSite {
public:
    explicit OpenPlatformSite(const RouterSource& routers) : routers_(&routers) {}

    // A page below 1 is an empty list, as the site gave; nothing is asked.
    GoodsListResult Goods(const GoodsQuery& query, std::stop_token stop) const override;
    // The channel read whole, 100 goods a call.
    GoodsListResult HotList(std::stop_token stop) const override;
    // The account's orders paid from 00:00:00 of the start date to 23:59:59
    // of the end date (China time) whose p_id is pid; each order's status
    // in the site's words (OrderStatusText). Dates that are not dates:
    // Refused, nothing asked.
    SiteOrderList SiteOrders(std::string_view startTime, std::string_view endTime, std::string_view pid,
                             std::stop_token stop) const override;
    // The summary counted from the same range's orders: paid orders (every
    // order but an unpaid one), grouped orders (grouped, received, verified,
    // settled) and the commission of each; clicksKnown false.
    OrderStats Stats(std::string_view startTime, std::string_view endTime, std::stop_token stop) const override;

private:
    const RouterSource* routers_;
};

// The web site's status text for an order of the platform's lists by its
// order_status: 0 "已支付待成团", 1 "已成团", 2 and 3 (verified) "确认收货",
// 5 "已结算"; any other status keeps the platform's order_status_desc.
std::string OrderStatusText(std::string_view orderStatus, std::string_view orderStatusDesc);

// The source the setting chooses; the web site at host through engine.
std::unique_ptr<JinbaoSite> MakeJinbaoSite(JinbaoSource source, const net::HttpEngine& engine,
                                           const RouterSource& routers, std::string host);

}  // namespace kestrin::jinbao
