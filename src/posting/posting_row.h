#pragma once
#include <string>
#include <vector>

#include "jinbao/goods_item.h"

namespace kestrin::posting {

// The nine columns of a postingGoodsList row for a goods, status "未发单":
// name, price after the coupon "元", rate "%", coupon "元", sales "单",
// coupons left "张", status, goods id, picture address.
std::vector<std::string> PostingRowOf(const jinbao::GoodsItem& goods);

}  // namespace kestrin::posting
