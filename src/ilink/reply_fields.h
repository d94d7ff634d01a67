#pragma once
// Members of what the bot API sent, or of one of our own files: a member
// that is missing, of another type or out of range reads as absent (nlohmann's
// value() would throw on a type it did not expect).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrin::ilink {

// The member's text; "" when it is missing or no string.
inline std::string TextMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The member as a whole number within int64; nullopt when it is missing, no
// integer, or larger.
inline std::optional<std::int64_t> IntegerMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const std::uint64_t value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// A reply code (ret, errcode): 0 when missing or no number; any other number
// as an int, held at the int's limits, so that no code out of range reads as
// another (4294967282 is not -14) and no code but 0 reads as 0. A whole
// number written with a fraction part (-14.0) is that number, as the
// official client (JavaScript) reads it.
inline int CodeMember(const nlohmann::json& object, const char* key) {
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    if (it->is_number_unsigned()) {
        const std::uint64_t value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<int>(value);
    }
    if (it->is_number_integer()) {
        const std::int64_t value = it->get<std::int64_t>();
        return value > kMax ? kMax : value < kMin ? kMin : static_cast<int>(value);
    }
    const double value = it->get<double>();
    if (value == 0) return 0;
    if (value >= kMax) return kMax;
    if (value <= kMin) return kMin;
    const int whole = static_cast<int>(value);
    return whole != 0 ? whole : value < 0 ? -1 : 1;
}

}  // namespace kestrin::ilink
