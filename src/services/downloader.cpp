#include "services/downloader.h"

#include "net/download.h"

namespace kestrin::services {

Result<std::string> EngineDownloader::Download(const std::string& url, std::stop_token stop) {
    return net::DownloadOutcome(net::DownloadBytes(engine_, url, stop), stop);
}

}  // namespace kestrin::services
