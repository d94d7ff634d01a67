#pragma once
#include <cstddef>

#include "bot/chat_transport.h"
#include "bot/message_dispatcher.h"
#include "bot/message_intake.h"
#include "bot/message_sink.h"
#include "services/downloader.h"

namespace kestrin::bot {

// The chat bot as the session driver sees it: every synced message goes in
// through OnMessage (returns at once); OnSessionLost (the session gone for
// good) stops what still runs before the loss is reported, logging each reply
// it drops; OnSessionDropped (a re-login under way) lets the replies wait for
// the new session, which they then reach, or, at OnReloginFailed, end as at a loss. Replies go out through the transport it
// is given; goods pictures are fetched through the engine.
class ChatBot final : public MessageSink {
public:
    ChatBot(state::WindowState& window, const state::WordList& purchaseWords, DispatcherInputs inputs,
            BotFeatures features, ChatTransport transport, const net::HttpEngine& engine, ProblemLog log = {},
            std::size_t workers = 4);

    void OnMessage(const wechat::WxMessage& message) override { intake_.OnMessage(message); }
    void OnSessionLost() override { intake_.OnSessionLost(); }
    void OnSessionDropped() override {}
    void OnReloginFailed() override { intake_.OnSessionLost("重新登录微信未成功"); }
    void Drain() { intake_.Drain(); }

private:
    services::EngineDownloader pictures_;
    MessageDispatcher dispatcher_;
    MessageIntake intake_;  // last: its workers use the members above
};

}  // namespace kestrin::bot
