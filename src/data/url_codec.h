#pragma once
#include <string>
#include <string_view>

namespace kestrin {

// Which bytes a percent encoding leaves as they are; every other byte
// becomes %XX (upper-case hex).
enum class PercentSet {
    // A-Z a-z 0-9 - _ . ~: a value we put into a query or a form.
    Unreserved,
    // Printable ASCII but & # ? " < > \ ^ ` { } |: a value a server handed
    // us (a ticket, a key) goes back as it came, yet cannot end its parameter.
    QueryValue,
    // Every byte but blanks and controls: a path taken as given, which must
    // still fit on a request line.
    RequestLine,
};
std::string PercentEncode(std::string_view text, PercentSet keep);

// PercentEncode with the unreserved set.
std::string UrlEncode(std::string_view text);

// Turns every %XX (either case) into its byte; "+" stays "+"; a "%" not
// followed by two hex digits is kept as it is. The bytes are then read as
// UTF-8, invalid sequences becoming U+FFFD.
std::string UrlDecode(std::string_view text);

}  // namespace kestrin
