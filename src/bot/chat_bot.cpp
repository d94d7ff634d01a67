/*
 * Wires the reply pipeline together: a synced message enters the intake, is queued by chat, and a
 * worker hands it to the dispatcher, whose answers leave through the sender.
 */
#include "bot/chat_bot.h"

namespace kestrin::bot {

ChatBot::ChatBot(state::WindowState& window, const state::WordList& purchaseWords, DispatcherInputs inputs,
                 BotFeatures features, wechat::WebWxClient& client, const net::HttpEngine& engine, ProblemLog log,
                 std::size_t workers)
    : sender_(client),
      pictures_(engine),
      dispatcher_(window, purchaseWords, std::move(inputs), features, sender_, pictures_, log),
      intake_([this](wechat::WxMessage message,
                     std::stop_token stop) { dispatcher_.HandleIncomingMessage(std::move(message), stop); },
              [&client](const std::string& msgId, std::stop_token stop) {
                  // client is captured by reference, so it must outlive the workers.
                  return client.SentByThisClient(msgId, stop);
              },
              workers, log) {}

}  // namespace kestrin::bot
