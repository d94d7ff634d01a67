#include "posting/posting_row.h"

#include "data/numbers.h"
#include "posting/posting_compose.h"

namespace kestrin::posting {

std::vector<std::string> PostingRowOf(const jinbao::GoodsItem& goods) {
    return {goods.goodsName,
            NumberToText(goods.PriceYuan() - goods.CouponYuan()) + "元",
            NumberToText(goods.PromotionPercent()) + "%",
            NumberToText(goods.CouponYuan()) + "元",
            goods.soldQuantity + "单",
            goods.couponRemainQuantity + "张",
            std::string(kStatusWaiting),
            goods.goodsId,
            goods.goodsImageUrl};
}

}  // namespace kestrin::posting
