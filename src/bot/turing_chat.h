#pragma once
#include <functional>
#include <stop_token>
#include <string>

#include "bot/bot_services.h"
#include "services/turing_client.h"

namespace kestrin::bot {

// The Turing robot's answers to what no command answered; any failure gives
// the empty reply, and the log says why.
class TuringChat : public ChatService {
public:
    // apiKey is read at each call (turingKeyEdit may change meanwhile).
    TuringChat(const services::TuringApi& api, std::function<std::string()> apiKey, ProblemLog log = {});

    std::string TuringReply(const std::string& text, std::stop_token stop) override;

private:
    const services::TuringApi& api_;
    std::function<std::string()> apiKey_;
    ProblemLog log_;
};

}  // namespace kestrin::bot
