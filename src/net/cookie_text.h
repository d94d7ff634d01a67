#pragma once
#include <string>
#include <string_view>

namespace kestrin::net {

// A cookie text is "name=value" entries joined by "; ", without attributes.
// Spaces here are the ASCII space and the full-width space U+3000.

// The text before the first "=" of an entry, trimmed; an entry without "=" is
// its own name.
std::string CookieName(std::string_view entry);

// The header block with "Set-Cookie" in any letter case written exactly so.
std::string NormalizeSetCookieNames(std::string_view rawHeaders);

// The cookies of a raw reply header block ("Set-Cookie" in any letter case),
// in the server's order, attributes dropped. Same names are not merged here.
std::string CollectSetCookies(std::string_view rawHeaders);

// Merges incoming into current: incoming entries first in their order, then
// the old entries whose name incoming lacks (first of a name wins); entries
// ending in "=deleted" vanish; identical entries are kept once. All spaces are
// removed. current receives the merged text, incoming loses its spaces; the
// merged text is also returned.
std::string MergeCookies(std::string& current, std::string& incoming);
// The same merge without touching its arguments.
std::string MergedCookies(std::string_view current, std::string_view incoming);

// Splits at separator, keeps the first of identical pieces, joins again.
std::string JoinUnique(std::string_view text, std::string_view separator);

}  // namespace kestrin::net
