#pragma once
#include <stop_token>
#include <string>
#include <string_view>

#include "data/outcome.h"
#include "net/http_engine.h"

namespace kestrin::net {

struct DownloadResult {
    std::string bytes;                    // empty unless ok
    int status = 0;
    std::string errorText;                // "" when ok
    bool ok = false;                      // a 2xx reply read to its end
};

// A plain GET of a picture or file address into bytes, following redirects;
// no cookies. 30 s to connect or without progress, 120 s in all.
DownloadResult DownloadBytes(const HttpEngine& engine, std::string_view url,
                             std::stop_token stop = {});

// The bytes of a download, or why there are none: stopped, a status the
// server refused with, or the transport's own text.
Result<std::string> DownloadOutcome(DownloadResult result, const std::stop_token& stop);

}  // namespace kestrin::net
