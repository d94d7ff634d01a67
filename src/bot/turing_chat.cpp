#include "bot/turing_chat.h"

#include <nlohmann/json.hpp>

#include "data/json_doc.h"
#include "data/random.h"
#include "net/page_request.h"

namespace kestrin::bot {

TuringChat::TuringChat(const net::HttpEngine& engine, std::string apiUrl, std::function<std::string()> apiKey)
    : engine_(engine), apiUrl_(std::move(apiUrl)), apiKey_(std::move(apiKey)) {}

std::string TuringRequestBody(const std::string& text, const std::string& apiKey, int userDigit) {
    nlohmann::ordered_json body;
    body["reqType"] = 0;
    body["perception"]["inputText"]["text"] = text;
    body["perception"]["inputImage"]["url"] = "imageUrl";
    body["perception"]["selfInfo"]["location"]["city"] = "北京";
    body["perception"]["selfInfo"]["location"]["province"] = "北京";
    body["perception"]["selfInfo"]["location"]["street"] = "信息路";
    body["userInfo"]["apiKey"] = apiKey;
    body["userInfo"]["userId"] = "12345" + std::to_string(userDigit);
    // Chat text is not always valid UTF-8; a broken byte must not cost the body.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string TuringAnswerText(const std::string& answer) {
    JsonDoc doc;
    if (!doc.Parse(answer)) return {};
    const std::string code = doc.GetText("intent.code");
    if (code == "10008" || code == "10004") return doc.GetText("results[0].values.text");
    if (code == "10018") return doc.GetText("results[1].values.text") + "\r\n" + doc.GetText("results[0].values.url");
    return {};
}

std::string TuringChat::TuringReply(const std::string& text, std::stop_token stop) {
    net::PageRequestOptions options;
    options.method = 1;
    options.postText = TuringRequestBody(text, apiKey_ ? apiKey_() : std::string(), RandomInRange(1, 5));
    const net::PageResult result = net::PageRequest(engine_, apiUrl_, options, stop);
    return TuringAnswerText(result.body);
}

}  // namespace kestrin::bot
