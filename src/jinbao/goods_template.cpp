#include "jinbao/goods_template.h"

#include "data/numbers.h"

namespace kestrin::jinbao {

std::string FillPlaceholders(std::string_view templateText, const PlaceholderValues& values) {
    std::string out;
    out.reserve(templateText.size());
    std::size_t pos = 0;
    while (pos < templateText.size()) {
        bool replaced = false;
        if (templateText[pos] == '{') {
            for (const auto& [name, value] : values) {
                if (!name.empty() && templateText.compare(pos, name.size(), name) == 0) {
                    out += value;
                    pos += name.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += templateText[pos++];
    }
    return out;
}

std::string RedPacketText(double basePriceYuan, double promotionRateThousandths, std::string_view rebateRatioText,
                          std::string_view maxRebateText) {
    const double commission = basePriceYuan * promotionRateThousandths / 1000;
    const double redPacket = commission * LeadingNumber(rebateRatioText) / 100;
    if (redPacket - LeadingNumber(maxRebateText) > kNumberTolerance) return std::string(maxRebateText);
    return NumberToText(redPacket);
}

}  // namespace kestrin::jinbao
