#pragma once
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "data/outcome.h"
#include "jinbao/jinbao_web.h"

namespace kestrin::net {
class HttpEngine;
}

namespace kestrin::jinbao {

// The Jinbao web calls as the features make them, each with the stop token
// of the work it serves; tests hand the features a fake.
class JinbaoSite {
public:
    virtual ~JinbaoSite() = default;
    virtual GoodsListResult Goods(const GoodsQuery& query, std::stop_token stop) const = 0;
    virtual GoodsListResult HotList(std::stop_token stop) const = 0;
    virtual SiteOrderList SiteOrders(std::string_view startTime, std::string_view endTime, std::string_view pid,
                                     std::stop_token stop) const = 0;
};

// The site at JinbaoWebHost through the engine (its cookie store carries the login).
class JinbaoWebSite final : public JinbaoSite {
public:
    JinbaoWebSite(const net::HttpEngine& engine, std::string host) : engine_(&engine), host_(std::move(host)) {}

    GoodsListResult Goods(const GoodsQuery& query, std::stop_token stop) const override;
    GoodsListResult HotList(std::stop_token stop) const override;
    SiteOrderList SiteOrders(std::string_view startTime, std::string_view endTime, std::string_view pid,
                             std::stop_token stop) const override;

private:
    JinbaoWebClient Client(std::stop_token stop) const { return JinbaoWebClient(*engine_, host_, std::move(stop)); }

    const net::HttpEngine* engine_;
    std::string host_;
};

}  // namespace kestrin::jinbao
