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

OrderStats JinbaoWebSite::Stats(std::string_view startTime, std::string_view endTime, std::stop_token stop) const {
    return QueryOrderStats(Client(std::move(stop)), startTime, endTime);
}

PromotionImage JinbaoWebSite::PromotionImageOf(std::string_view pid, std::string_view goodsId,
                                               std::stop_token stop) const {
    return CreatePromotionImage(Client(std::move(stop)), pid, goodsId);
}

Outcome JinbaoWebSite::Login(std::string_view mobile, std::string_view password, std::stop_token stop) const {
    return PasswordLogin(Client(std::move(stop)), mobile, password);
}

}  // namespace kestrin::jinbao
