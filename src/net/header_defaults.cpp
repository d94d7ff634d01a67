#include "net/header_defaults.h"

namespace kestrin::net {

void AppendCommonHeaderDefaults(std::string& block, std::string_view referer) {
    if (block.empty()) {
        block = "Accept: */*";
    } else if (block.find("Accept:") == std::string::npos) {
        block += "\r\nAccept: */*";
    }
    if (block.find("Referer:") == std::string::npos) {
        block += "\r\nReferer: ";
        block += referer;
    }
    if (block.find("Accept-Language:") == std::string::npos) block += "\r\nAccept-Language: zh-cn";
}

}  // namespace kestrin::net
