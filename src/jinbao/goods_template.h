#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::jinbao {

// Placeholder name (braces included) and the text that replaces it.
using PlaceholderValues = std::vector<std::pair<std::string, std::string>>;

// Replaces every occurrence of every placeholder in one pass over the
// template: text that a value brings in is never read again, so a goods name
// holding "{商品链接}" stays as it is. Where two placeholders could start at
// the same place, the one listed first wins.
std::string FillPlaceholders(std::string_view templateText, const PlaceholderValues& values);

// The red packet promised to a buyer, as text: base price (yuan) times the
// promotion rate (thousandths) gives the commission, times the rebate ratio
// (percent, the text's leading number) the red packet. When that exceeds the
// cap's number by more than the tolerance, the cap's text exactly as typed.
std::string RedPacketText(double basePriceYuan, double promotionRateThousandths, std::string_view rebateRatioText,
                          std::string_view maxRebateText);

}  // namespace kestrin::jinbao
