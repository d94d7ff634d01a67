#include "bot/wx_reply_sender.h"

#include "net/download.h"

namespace kestrin::bot {

std::string EnginePictureDownloader::Download(const std::string& url, std::stop_token stop) {
    if (url.empty()) return {};
    return net::DownloadBytes(engine_, url, stop).bytes;
}

}  // namespace kestrin::bot
