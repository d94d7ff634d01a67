#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::state {
class ComboField;
}

namespace kestrin::bot {

inline constexpr std::string_view kPositionProblemText = "推广位设置有问题，请检查";

// The number of a promotion position given by name: "" or "默认" is the
// item chosen in pidCombo, any other name the first item of that text.
// std::nullopt when there is none; the caller shows kPositionProblemText.
std::optional<std::int64_t> PositionNumber(const state::ComboField& pidCombo, std::string_view positionName);

// pidPrefix, "_" and the number; just pidPrefix and "_" without a number.
std::string PositionIdText(std::string_view pidPrefix, const std::optional<std::int64_t>& number);

}  // namespace kestrin::bot
