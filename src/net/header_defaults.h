#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::net {

// The browser every plain download, request object and WeChat call says it is.
inline constexpr std::string_view kBrowserUserAgent =
        "Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/51.0.2704.63 Safari/537.36";

// The first defaults the page request and the request object both add to a
// caller's CRLF header block, each only when its name (case-sensitive) is
// missing: "Accept: */*", the address as Referer, "Accept-Language: zh-cn".
void AppendCommonHeaderDefaults(std::string& block, std::string_view referer);

// The lines of a CRLF header block as a request adds them in one go with
// add-or-replace semantics: a line whose name (any letter case) was seen
// before replaces that earlier line in its place, so no name goes on the wire
// twice. Empty lines are dropped; a line without a colon is kept as it is.
std::vector<std::string> AddOrReplaceHeaderLines(std::string_view block);

}  // namespace kestrin::net
