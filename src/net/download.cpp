/*
 * Fetches an address with one engine call and sorts the end into success, stop, refusal or
 * transport failure. DownloadBytes accepts only a 2xx reply; DownloadOutcome then turns its result
 * into the general outcome type.
 */
#include "net/download.h"

#include "net/header_defaults.h"

namespace kestrin::net {

DownloadResult DownloadBytes(const HttpEngine& engine, std::string_view url, std::stop_token stop) {
    HttpCall call;
    call.url = std::string(url);
    call.headerLines = {
        "Accept: */*",
        "User-Agent: " + std::string(kBrowserUserAgent),
    };
    call.followRedirects = true;
    call.timeouts = HttpTimeouts{30000, 30000, 30000, 120000};

    HttpReply reply = engine.Run(call, std::move(stop));
    DownloadResult result;
    // Copied before the checks, so a reply that broke off after its status line still lets
    // DownloadOutcome tell a 4xx from the rest.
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

Result<std::string> DownloadOutcome(DownloadResult result, const std::stop_token& stop) {
    // Success is tested first: bytes that arrived in full count even if a stop came afterwards.
    if (result.ok) return {Outcome::Success(), std::move(result.bytes)};
    if (stop.stop_requested()) return {Outcome::Failure(FailureKind::Stopped, std::move(result.errorText))};
    // A 5xx is the server failing on its side, a 4xx its refusal of this address.
    const FailureKind kind = result.status >= 400 && result.status < 500 ? FailureKind::Refused : FailureKind::Transport;
    return {Outcome::Failure(kind, std::move(result.errorText))};
}

}  // namespace kestrin::net
