#include "jinbao/jinbao_site.h"

namespace kestrin::jinbao {

GoodsListResult JinbaoWebSite::Goods(const GoodsQuery& query, std::stop_token stop) const {
    return QueryGoodsList(Client(std::move(stop)), query);
}

GoodsListResult JinbaoWebSite::HotList(std::stop_token stop) const { return QueryHotList(Client(std::move(stop))); }

SiteOrderList JinbaoWebSite::SiteOrders(std::string_view startTime, std::string_view endTime, std::string_view pid,
                                        std::stop_token stop) const {
    return QuerySiteOrders(Client(std::move(stop)), startTime, endTime, pid);
}

}  // namespace kestrin::jinbao
