#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/list_field.h"

namespace kestrin::state {
class WindowState;
}

namespace kestrin::posting {

// PostingStatus texts of column 6 of postingGoodsList.
inline constexpr std::string_view kStatusWaiting = "未发单";
inline constexpr std::string_view kStatusFiltered = "已过滤";
inline constexpr std::string_view kStatusPosted = "已发单";
// A goods that some groups took and some did not: this text, then the groups
// it did not reach ("部分发单（未到：群B、群C）"). It still waits: the next start
// posts it to those groups only.
inline constexpr std::string_view kStatusPartly = "部分发单";
// Waiting to be posted: "未发单", or "部分发单…".
bool IsWaitingStatus(std::string_view status);

// Columns of a postingGoodsList row.
enum PostingColumn : std::size_t {
    kNameColumn = 0,         // goods name
    kPriceColumn = 1,        // price after the coupon, "9.9元"
    kRateColumn = 2,         // commission rate, "30%"
    kCouponColumn = 3,       // coupon, "3元" ("0元": none)
    kSalesColumn = 4,        // "123单"
    kCouponRemainColumn = 5, // "50张"
    kStatusColumn = 6,
    kGoodsIdColumn = 7,
    kPictureColumn = 8,
    kGoodsSignColumn = 9,    // goods_sign: only rows of the open platform's goods
    kSearchIdColumn = 10,    // search_id of the list the goods came in
};

// Columns of a postingGroupList row.
enum GroupColumn : std::size_t { kGroupNameColumn = 0, kGroupUserColumn = 1, kGroupPidColumn = 2 };

// The filters a tick applies to the goods it is about to post; the coupons
// left are only checked by the one-key filter of the list.
struct TickFilters {
    bool promotionRate = false;
    double minPromotionRate = 0;
    bool price = false;
    double minPrice = 0;
    bool soldQuantity = false;
    double minSoldQuantity = 0;
};
TickFilters ReadTickFilters(const state::WindowState& window);
// A value equal to its threshold passes.
bool PassesTickFilters(const std::vector<std::string>& row, const TickFilters& filters);

// The coupon column without "元" is exactly "0".
bool HasNoCoupon(const std::vector<std::string>& row);

// What the placeholders of one posting become, beside the row's own columns.
struct MessageInputs {
    std::string link;          // {商品链接}
    std::string emoji;         // {随机表情}, already in brackets
    std::string rebateRatio;   // rebateRatioEdit
    std::string maxRebate;     // maxRebateEdit
};
std::string ComposePostingMessage(std::string_view templateText, const std::vector<std::string>& row,
                                  const MessageInputs& inputs);

// "[word]" for a word drawn from the emoji words; "" when there are none.
std::string RandomEmojiCode(const std::vector<std::string>& words);

// The position number of a group's bound position: "默认" is the selected
// item of pidCombo, a name the last item with that text; nullopt when none.
std::optional<std::int64_t> PositionNumberFor(const std::vector<state::ComboItem>& items,
                                              const std::optional<state::ComboItem>& selected,
                                              std::string_view boundName);

// Seconds typed in an interval box as a pause; texts that are not numbers,
// negative ones and NaN give 0; huge ones are capped at about 24 days.
std::chrono::milliseconds IntervalOf(std::string_view secondsText);

}  // namespace kestrin::posting
