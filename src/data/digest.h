#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// MD5 of the bytes as 32 lower-case hex digits.
std::string Md5Hex(std::string_view bytes);

// Standard Base64 alphabet with "=" padding.
std::string Base64Encode(std::string_view bytes);
// std::nullopt for text that is not padded standard Base64 (blanks and line
// breaks are ignored).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace kestrin
