#pragma once
#include <string>
#include <string_view>

#include "jinbao/jinbao_web.h"

namespace kestrin::posting {

// The label before the grouped orders' commission in the summary line.
inline constexpr std::string_view kGroupFeeLabel = "成团订单的预估佣金收入：";
// In place of the click count where the source gives none (the open platform).
inline constexpr std::string_view kClicksUnknownText = "开放平台不提供";

// "点击数：77  支付笔数：3  成团笔数：2  支付订单的预估佣金收入：12.34元  成团订单的预估佣金收入：5元";
// the counts as the reply gives them, the amounts from fen to yuan.
std::string OrderSummaryText(const jinbao::OrderStats& stats);

// A pay time for the order list, as China time. Ten characters are Unix
// seconds: "2018-12-01 13:05:09" (month without a leading zero, 24-hour
// clock). Anything else is read as Unix milliseconds, as a script date
// would read it: "2018-12-1 13:05:09"; "" when it is not a number.
std::string OrderTimeText(std::string_view value);

// Fen as a yuan text: 990 gives "9.9元".
std::string YuanTextOfFen(std::string_view fen);

}  // namespace kestrin::posting
