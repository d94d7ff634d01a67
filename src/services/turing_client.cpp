#include "services/turing_client.h"

#include <nlohmann/json.hpp>

#include "data/json_doc.h"
#include "data/random.h"
#include "net/page_request.h"

namespace kestrin::services {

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

Result<std::string> ReadTuringAnswer(const std::string& body) {
    JsonDoc doc;
    if (!doc.Parse(body) || doc.TypeOf("") != kJsonObject)
        return {Outcome::Failure(FailureKind::BadReply, body.empty() ? "empty reply" : "reply is not JSON"), {}};
    const std::string code = doc.GetText("intent.code");
    if (code == "10008" || code == "10004") return {Outcome::Success(), doc.GetText("results[0].values.text")};
    if (code == "10018")
        return {Outcome::Success(),
                doc.GetText("results[1].values.text") + "\r\n" + doc.GetText("results[0].values.url")};
    // An exhausted or wrong key answers with its code and says so in results[0].
    const std::string words = doc.GetText("results[0].values.text");
    std::string text = "intent code " + (code.empty() ? std::string("missing") : code);
    if (!words.empty()) text += ": " + words;
    return {Outcome::Answered(FailureKind::Refused, std::move(text), code, words), {}};
}

Result<std::string> TuringClient::Ask(const std::string& text, const std::string& apiKey,
                                      std::stop_token stop) const {
    net::PageRequestOptions options;
    options.method = 1;
    options.postText = TuringRequestBody(text, apiKey, RandomInRange(1, 5));
    const net::PageResult result = net::PageRequest(*engine_, apiUrl_, options, std::move(stop));
    if (result.failure != net::HttpFailure::None) {
        std::string why = result.errorText.empty() ? "request failed" : result.errorText;
        return {Outcome::Failure(FailureKind::Transport, std::move(why)), {}};
    }
    return ReadTuringAnswer(result.body);
}

}  // namespace kestrin::services
