#pragma once
// Text helpers of the simulator's own control and WeChat services (percent
// decoding and digests: platform_text.h).
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::sim {

// Decodes until the text no longer changes, as the WeChat server does with tickets.
std::string DecodePercentFully(std::string_view text);
// A query value as a web server reads it: a literal "+" is a space, then
// DecodePercentFully (a "%2B" decoded on the way stays a "+").
std::string DecodeQueryValue(std::string_view raw);
std::string EncodeBase64(std::string_view bytes);
bool IsValidUtf8(std::string_view text);
// name=value pairs of a Cookie header, in order.
std::vector<std::pair<std::string, std::string>> ParseCookieHeader(std::string_view header);
// &, < and > as the web server escapes them in message contents.
std::string EscapeHtml(std::string_view text);

}  // namespace kestrin::sim
