#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// Converts bytes between character sets by iconv names ("utf-8", "gb18030",
// "gbk", "gb2312", "big5"...; case and blanks ignored). "gbk" and "gb2312"
// are decoded as GB18030, their superset, since pages so labelled often hold
// characters beyond them. Nothing is replaced by "?": unless lenient, an
// invalid or unconvertible sequence gives std::nullopt, as does an unknown
// charset. lenient (only when converting to UTF-8): invalid input sequences
// become U+FFFD.
std::optional<std::string> ConvertCharset(std::string_view bytes, std::string_view fromCharset,
                                          std::string_view toCharset, bool lenient = false);

// UTF-8 text to GB18030 bytes (for files the Windows version also wrote);
// std::nullopt when the input is not valid UTF-8.
std::optional<std::string> Utf8ToGb18030(std::string_view utf8);
// GB18030 (hence also GBK / code page 936) bytes to UTF-8; std::nullopt on
// an invalid sequence.
std::optional<std::string> Gb18030ToUtf8(std::string_view gb18030);

bool IsValidUtf8(std::string_view bytes);
// Valid UTF-8 of the bytes: each invalid sequence (including encoded
// surrogates and overlong forms) becomes U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
// Appends the UTF-8 form of a code point (surrogates and values above
// U+10FFFF become U+FFFD).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace kestrin
