#pragma once
#include <memory>

#include "bot/bot_services.h"
#include "bot/message_dispatcher.h"
#include "bot/turing_chat.h"
#include "net/http_engine.h"
#include "platform/config.h"
#include "state/window_state.h"

namespace kestrin::app {

// The features behind the chat bot's commands, as the App wires them.
class ChatFeatures {
public:
    ChatFeatures(const net::HttpEngine& engine, const platform::Config& config, state::WindowState& state);
    ~ChatFeatures();

    bot::BotFeatures Features();
    // As Features(), but claims and releases leave the ledger as it is.
    bot::BotFeatures TryFeatures();

private:
    std::unique_ptr<bot::TuringChat> turing_;
    // Guide replies, rebates and the agents' query are wired in by their own
    // change; until then these commands answer with an empty text.
    std::unique_ptr<bot::GuideService> guide_;
    std::unique_ptr<bot::RebateService> rebate_;
    std::unique_ptr<bot::OrderQueryService> orders_;
};

}  // namespace kestrin::app
