#include "bot/picture_downloader.h"

#include "net/download.h"

namespace kestrin::bot {

Result<std::string> EnginePictureDownloader::Download(const std::string& url, std::stop_token stop) {
    if (url.empty()) return {Outcome::Failure(FailureKind::NotConfigured, "no picture address")};
    return net::DownloadOutcome(net::DownloadBytes(engine_, url, stop), stop);
}

}  // namespace kestrin::bot
