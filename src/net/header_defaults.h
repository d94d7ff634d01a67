#pragma once
#include <string>
#include <string_view>

namespace kestrin::net {

// The first defaults the page request and the request object both add to a
// caller's CRLF header block, each only when its name (case-sensitive) is
// missing: "Accept: */*", the address as Referer, "Accept-Language: zh-cn".
void AppendCommonHeaderDefaults(std::string& block, std::string_view referer);

}  // namespace kestrin::net
