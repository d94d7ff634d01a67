#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::jinbao {

// One parameter of a router call: key and raw (not URL-encoded) value.
using RouterParam = std::pair<std::string, std::string>;

// The sign of a router call: MD5 over secret, every key immediately followed
// by its raw value in ascending byte order of the keys, and secret again;
// 32 upper-case hex digits.
std::string RouterSign(std::string_view clientSecret, std::vector<RouterParam> params);

}  // namespace kestrin::jinbao
