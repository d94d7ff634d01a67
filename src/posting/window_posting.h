#pragma once
#include <functional>
#include <string>

#include "jinbao/router_call.h"
#include "posting/broadcast.h"
#include "posting/network_ports.h"
#include "posting/posting_scheduler.h"
#include "wechat/message_sender.h"

namespace kestrin::posting {

// The posting scheduler and the broadcast of the window, sending through the
// transport they are given (the session's WeChat client in the app) and asking
// the platform for links. Going away ends both at once (the window closing).
class WindowPosting {
public:
    struct Parts {
        state::WindowState& window;
        state::UserInterface& ui;
        const state::WordList& emojiWords;
        std::function<std::string()> pidPrefix;
        const net::HttpEngine& engine;
        wechat::MessageSender& transport;
        jinbao::OpenPlatformSettings openPlatform;
        const state::TokenStore& tokens;
        const Clock& clock;
        std::string jinbaoHost;
        // Without a window (kestrinctl): what posting reports as it goes, and
        // ports in place of the transport and the picture downloads (a dry
        // run). Left null, nothing reports and the real ports work.
        PostingObserver* observer = nullptr;
        wechat::MessageSender* sender = nullptr;
        Downloader* downloader = nullptr;
        ProblemLog problems = {};  // why a send, link or picture failed
    };
    explicit WindowPosting(Parts parts);

    PostingScheduler& Scheduler() { return scheduler_; }
    Broadcast& BroadcastRun() { return broadcast_; }

private:
    RouterLinkSource links_;
    EngineDownloader downloader_;
    SteadyPause pause_;
    // Last: their workers use the ports above.
    PostingScheduler scheduler_;
    Broadcast broadcast_;
};

}  // namespace kestrin::posting
