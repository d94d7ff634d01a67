#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jinbao/goods_item.h"

namespace kestrin::posting {

// Columns of collectedGoodsList (a GoodsRow).
namespace collected {
inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kPriceAfterCoupon = 1;  // header "拼团价", value after the coupon
inline constexpr std::size_t kPromotionRate = 2;
inline constexpr std::size_t kCoupon = 3;
inline constexpr std::size_t kSoldQuantity = 4;
inline constexpr std::size_t kCouponRemain = 5;
inline constexpr std::size_t kGoodsId = 6;
inline constexpr std::size_t kImageUrl = 7;
// Not shown: the open platform's goods_sign and search_id, which the
// promotion link of the goods wants. Only rows of the platform's goods
// have them.
inline constexpr std::size_t kGoodsSign = 8;
inline constexpr std::size_t kSearchId = 9;
}  // namespace collected

// The eight texts of collectedGoodsList for one goods; amounts in yuan from
// the item's own unit: 9.9元, 30%, 3元, 123单, 45张, id, picture address;
// then goods_sign and search_id when the goods has a sign.
std::vector<std::string> GoodsRowColumns(const jinbao::GoodsItem& item);

// A postingGoodsList row (columns as PostingColumn) copied from a collected
// row, waiting to be posted.
std::vector<std::string> QueuedRowFrom(const std::vector<std::string>& collectedColumns);

// The goods list's categoryId for an item value of categoryCombo (0 to 15);
// 0 (none) for "精选", no selection and anything out of range.
std::int64_t CategoryIdOfItem(std::int64_t itemValue);

}  // namespace kestrin::posting
