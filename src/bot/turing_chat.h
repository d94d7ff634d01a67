#pragma once
#include <functional>
#include <stop_token>
#include <string>

#include "bot/bot_services.h"
#include "net/http_engine.h"

namespace kestrin::bot {

// The Turing robot's open API (version 2): one POST per message, the answer
// chosen by its intent code; any failure gives the empty reply.
class TuringChat : public ChatService {
public:
    // apiKey is read at each call (turingKeyEdit may change meanwhile).
    TuringChat(const net::HttpEngine& engine, std::string apiUrl, std::function<std::string()> apiKey);

    std::string TuringReply(const std::string& text, std::stop_token stop) override;

private:
    const net::HttpEngine& engine_;
    const std::string apiUrl_;
    std::function<std::string()> apiKey_;
};

// The request body, members in the service's order; userDigit from 1 to 5.
std::string TuringRequestBody(const std::string& text, const std::string& apiKey, int userDigit);
// The reply text for an answer body.
std::string TuringAnswerText(const std::string& answer);

}  // namespace kestrin::bot
