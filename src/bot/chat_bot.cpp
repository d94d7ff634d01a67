#include "bot/chat_bot.h"

namespace kestrin::bot {

namespace {

MessageIntake::OwnSendCheck OwnSendCheckOf(const wechat::OwnSends* ownSends) {
    if (!ownSends) return {};
    return [ownSends](const std::string& msgId, std::stop_token stop) {
        return ownSends->SentByThisClient(msgId, stop);
    };
}

}  // namespace

ChatBot::ChatBot(state::WindowState& window, const state::WordList& purchaseWords, DispatcherInputs inputs,
                 BotFeatures features, ChatTransport transport, const net::HttpEngine& engine, ProblemLog log,
                 std::size_t workers)
    : pictures_(engine),
      dispatcher_(window, purchaseWords, std::move(inputs), features, transport.sender, transport.friendRequests,
                  pictures_, log),
      intake_([this](wechat::WxMessage message,
                     std::stop_token stop) { dispatcher_.HandleIncomingMessage(std::move(message), stop); },
              OwnSendCheckOf(transport.ownSends), workers, log) {}

}  // namespace kestrin::bot
