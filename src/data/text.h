#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// Text is UTF-8. Searches compare bytes; since UTF-8 is self-synchronising a
// search for a valid text never matches inside a multi-byte character.

// The text between the first left marker and the first right marker after it;
// "" when either is missing. "#引号" in a marker stands for a double quote.
std::string TextBetween(std::string_view text, std::string_view left, std::string_view right);

// As TextBetween without the "#引号" substitution; a missing left marker
// gives "未找到左边内容", a missing right one "未找到右边内容".
std::string TextBetweenOrNotice(std::string_view text, std::string_view left, std::string_view right);

// Non-overlapping occurrences of part, ignoring ASCII case; 0 when either is empty.
int CountOccurrences(std::string_view text, std::string_view part);

// Everything after the last occurrence of part; "" when part does not occur.
std::string TextAfterLast(std::string_view text, std::string_view part);

// Splits at separator, keeping empty inner pieces and dropping an empty piece
// after a final separator ("a,,b," gives a, "", b). An empty text gives no
// pieces; an empty separator gives the whole text as one piece.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

// Replaces every non-overlapping occurrence of from (left to right).
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Byte offset of the first occurrence of part at or after from, ignoring
// ASCII case; std::string_view::npos when absent. An empty part matches at from.
std::size_t FindIgnoreCase(std::string_view text, std::string_view part, std::size_t from = 0);

// Drops leading and trailing ASCII blanks (space, tab, CR, LF, VT, FF).
std::string_view TrimView(std::string_view text);
std::string Trim(std::string_view text);

// The longest prefix of text of at most maxBytes bytes that does not end
// inside a multi-byte UTF-8 character.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace kestrin
