#include "net/download.h"

namespace kestrin::net {

DownloadResult DownloadBytes(const HttpEngine& engine, std::string_view url, std::stop_token stop) {
    HttpCall call;
    call.url = std::string(url);
    call.headerLines = {
        "Accept: */*",
        "User-Agent: Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/51.0.2704.63 Safari/537.36",
    };
    call.followRedirects = true;
    call.timeouts = HttpTimeouts{30000, 30000, 30000, 120000};

    HttpReply reply = engine.Run(call, std::move(stop));
    DownloadResult result;
    result.status = reply.status;
    if (!reply.Ok()) {
        result.errorText = std::move(reply.errorText);
    } else if (reply.status < 200 || reply.status > 299) {
        result.errorText = "status " + std::to_string(reply.status);
    } else {
        result.ok = true;
        result.bytes = std::move(reply.body);
    }
    return result;
}

}  // namespace kestrin::net
