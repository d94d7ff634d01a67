#pragma once
#include <functional>
#include <string>

#include "posting/broadcast.h"
#include "posting/posting_ports.h"
#include "posting/posting_scheduler.h"
#include "services/downloader.h"
#include "wechat/message_sender.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::state {
class ActionTable;
}

namespace kestrin::posting {

// The posting scheduler and the broadcast of the window, sending through the
// transport they are given (the session's WeChat client in the app) and asking
// the link source for links and promotion pictures. Going away ends both at once (the window closing).
class WindowPosting {
public:
    struct Parts {
        state::WindowState& window;
        state::UserInterface& ui;
        const state::WordList& emojiWords;
        std::function<std::string()> pidPrefix;
        const net::HttpEngine& engine;  // the picture downloads
        wechat::MessageSender& transport;
        LinkSource& links;
        // Without a window (kestrinctl): what posting reports as it goes, and
        // ports in place of the transport and the picture downloads (a dry
        // run). Left null, nothing reports and the real ports work.
        PostingObserver* observer = nullptr;
        wechat::MessageSender* sender = nullptr;
        services::Downloader* downloader = nullptr;
        ProblemLog problems = {};  // why a send, link or picture failed
    };
    explicit WindowPosting(Parts parts);

    // startPostingButton, stopPostingButton and broadcastStartButton.
    void RegisterActions(state::ActionTable& actions);

    PostingScheduler& Scheduler() { return scheduler_; }
    Broadcast& BroadcastRun() { return broadcast_; }

private:
    services::EngineDownloader downloader_;
    SteadyPause pause_;
    // Last: their workers use the ports above.
    PostingScheduler scheduler_;
    Broadcast broadcast_;
};

}  // namespace kestrin::posting
