#include "bot/position_lookup.h"

#include "jinbao/position_files.h"
#include "state/list_field.h"

namespace kestrin::bot {

std::optional<std::int64_t> PositionNumber(const state::ComboField& pidCombo, std::string_view positionName) {
    if (!positionName.empty() && positionName != jinbao::kDefaultPidName) {
        for (const state::ComboItem& item : pidCombo.Items())
            if (item.text == positionName) return item.value;
        return std::nullopt;
    }
    const std::optional<state::ComboItem> chosen = pidCombo.Selected();
    if (!chosen) return std::nullopt;
    return chosen->value;
}

std::string PositionIdText(std::string_view pidPrefix, const std::optional<std::int64_t>& number) {
    std::string id(pidPrefix);
    id += '_';
    if (number) id += std::to_string(*number);
    return id;
}

}  // namespace kestrin::bot
