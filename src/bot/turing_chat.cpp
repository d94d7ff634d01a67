#include "bot/turing_chat.h"

namespace kestrin::bot {

TuringChat::TuringChat(const services::TuringApi& api, std::function<std::string()> apiKey, ProblemLog log)
    : api_(api), apiKey_(std::move(apiKey)), log_(std::move(log)) {}

std::string TuringChat::TuringReply(const std::string& text, std::stop_token stop) {
    Result<std::string> answer = api_.Ask(text, apiKey_ ? apiKey_() : std::string(), stop);
    if (!answer && log_ && !stop.stop_requested()) log_("图灵机器人没有回答：" + answer.outcome.Describe());
    return std::move(answer.value);
}

}  // namespace kestrin::bot
