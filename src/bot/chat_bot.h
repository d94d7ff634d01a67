#pragma once
#include <cstddef>

#include "bot/chat_transport.h"
#include "bot/message_dispatcher.h"
#include "bot/message_intake.h"
#include "bot/message_sink.h"
#include "bot/picture_downloader.h"

namespace kestrin::bot {

// The chat bot as the session driver sees it: every synced message goes in
// through OnMessage (returns at once), and OnSessionLost stops what still
// runs before the loss is reported. Replies go out through the transport it
// is given; goods pictures are fetched through the engine.
class ChatBot final : public MessageSink {
public:
    ChatBot(state::WindowState& window, const state::WordList& purchaseWords, DispatcherInputs inputs,
            BotFeatures features, ChatTransport transport, const net::HttpEngine& engine, ProblemLog log = {},
            std::size_t workers = 4);

    void OnMessage(const wechat::WxMessage& message) override { intake_.OnMessage(message); }
    void OnSessionLost() override { intake_.OnSessionLost(); }
    void Drain() { intake_.Drain(); }

private:
    EnginePictureDownloader pictures_;
    MessageDispatcher dispatcher_;
    MessageIntake intake_;  // last: its workers use the members above
};

}  // namespace kestrin::bot
