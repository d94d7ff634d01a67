#include "jinbao/goods_item.h"

#include "data/numbers.h"
#include "jinbao/reply_fields.h"

namespace kestrin::jinbao {
namespace {

double ToYuan(std::string_view amount, MoneyUnit unit) {
    return LeadingNumber(amount) / (unit == MoneyUnit::Fen ? 100.0 : 1000.0);
}

}  // namespace

double GoodsItem::PriceYuan() const { return ToYuan(minGroupPrice, unit); }
double GoodsItem::CouponYuan() const { return ToYuan(couponDiscount, unit); }
double GoodsItem::PromotionPercent() const { return LeadingNumber(promotionRate) / 10.0; }

std::vector<GoodsItem> ReadGoodsItems(const JsonDoc& reply, std::string_view listPath, MoneyUnit unit) {
    std::vector<GoodsItem> items;
    const int count = reply.TypeOf(listPath) == kJsonArray ? reply.GetCount(listPath) : 0;
    for (int i = 0; i < count; ++i) {
        const std::string at = std::string(listPath) + "[" + std::to_string(i) + "].";
        GoodsItem item;
        item.goodsName = reply.GetText(at + "goodsName");
        item.goodsImageUrl = reply.GetText(at + "goodsImageUrl");
        item.goodsId = FieldText(reply, at + "goodsId");
        item.minGroupPrice = FieldText(reply, at + "minGroupPrice");
        item.couponDiscount = FieldText(reply, at + "couponDiscount");
        item.promotionRate = FieldText(reply, at + "promotionRate");
        item.soldQuantity = FieldText(reply, at + "soldQuantity");
        item.couponRemainQuantity = FieldText(reply, at + "couponRemainQuantity");
        item.unit = unit;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace kestrin::jinbao
