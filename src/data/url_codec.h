#pragma once
#include <string>
#include <string_view>

namespace kestrin {

// Percent-encodes the UTF-8 bytes of text: the unreserved characters
// A-Z a-z 0-9 - _ . ~ are kept, every other byte becomes %XX (upper-case hex).
std::string UrlEncode(std::string_view text);

// Turns every %XX (either case) into its byte; "+" stays "+"; a "%" not
// followed by two hex digits is kept as it is. The bytes are then read as
// UTF-8, invalid sequences becoming U+FFFD.
std::string UrlDecode(std::string_view text);

}  // namespace kestrin
