#pragma once
#include <filesystem>
#include <memory>
#include <mutex>

#include "bot/bot_services.h"
#include "bot/mall_sign_store.h"
#include "bot/message_dispatcher.h"
#include "bot/platform_clients.h"
#include "bot/position_order_query.h"
#include "bot/rebate_claims.h"
#include "bot/rebate_ledger.h"
#include "bot/shopping_guide.h"
#include "bot/turing_chat.h"
#include "data/clock.h"
#include "net/http_engine.h"
#include "platform/config.h"
#include "jinbao/router_source.h"
#include "services/short_link.h"
#include "services/turing_client.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::app {

struct ChatFeaturesContext {
    const net::HttpEngine& engine;
    const platform::Config& config;
    const jinbao::RouterSource& routers;
    state::WindowState& window;
    state::UserInterface& ui;
    bot::PidPrefixSource pidPrefix;
    std::filesystem::path dataDir;
    bot::ProblemLog log;
};

// The features behind the chat bot's commands, as the App wires them.
class ChatFeatures {
public:
    explicit ChatFeatures(ChatFeaturesContext context);
    ~ChatFeatures();

    bot::BotFeatures Features();
    // As Features(), but claims and releases go to a scratch copy of the
    // ledger, so dingdan.ini stays as it is (`kestrinctl bot try`).
    bot::BotFeatures TryFeatures();

private:
    ChatFeaturesContext context_;
    bot::PlatformClients clients_;
    services::ShortLinkClient shortLinks_;
    services::TuringClient turingApi_;
    bot::MallSignStore signs_;
    bot::RebateLedger ledger_;
    bot::ShoppingGuide guide_;
    bot::RebateClaims rebate_;
    bot::PositionOrderQuery orders_;
    bot::TuringChat turing_;

    std::mutex tryMutex_;
    std::filesystem::path tryDir_;
    std::unique_ptr<bot::RebateLedger> tryLedger_;
    std::unique_ptr<bot::RebateClaims> tryRebate_;
};

}  // namespace kestrin::app
