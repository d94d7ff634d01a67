#include "wechat/web_wx_client.h"

#include "net/cookie_text.h"

namespace kestrin::wechat {

WebWxEndpoints WebWxEndpoints::FromConfig(const platform::Config& config) {
    return {config.Get("WebWxPrimaryHost"), config.Get("WebWxSecondHost"), config.Get("WebWxLoginHost"),
            config.Get("WebWxQrCodeHost"),  config.Get("WebWxPushHost"),   config.Get("WebWxPushHost2"),
            SendPace::FromConfig(config)};
}

WebWxClient::WebWxClient(const net::HttpEngine& engine, WebWxEndpoints endpoints, platform::SecretSeal& seal,
                         std::filesystem::path dataDir, const Clock& clock)
    : engine_(engine),
      endpoints_(std::move(endpoints)),
      seal_(seal),
      dataDir_(std::move(dataDir)),
      clock_(clock),
      pacer_(clock, endpoints_.sendPace) {}

WxSession WebWxClient::Session() const {
    WxSession copy;
    {
        std::lock_guard lock(mutex_);
        copy = session_;
    }
    copy.syncKey = SyncKey();
    return copy;
}

// Read, merge and store under one lock, so that two threads merging reply
// cookies at once cannot drop each other's cookies.
void WebWxClient::MergeReplyCookies(std::string incoming) {
    std::lock_guard lock(mutex_);
    net::MergeCookies(session_.sessionCookies, incoming);
}

void WebWxClient::SetSyncKey(std::string syncKey) {
    std::lock_guard lock(syncLock_);
    syncKey_ = std::move(syncKey);
}

std::string WebWxClient::SyncKey() const {
    std::lock_guard lock(syncLock_);
    return syncKey_;
}

}  // namespace kestrin::wechat
