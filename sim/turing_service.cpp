/*
 * Answers the chat endpoint of the Turing host from a list of configured replies, with built-in
 * keyword replies behind it. Handle checks host, path and method and passes the body to Answer,
 * which checks the fields and the key and builds the reply. Configure and Reset change the key
 * sets and replies under mutex_, which Answer also takes before reading them, so a request never
 * sees a half-applied configuration.
 */
#include "turing_service.h"

#include <cctype>
#include <stdexcept>

#include "sim_context.h"

namespace kestrin::sim {
namespace {

OrderedJson TextResult(int groupType, const std::string& text) {
    OrderedJson result;
    result["groupType"] = groupType;
    result["resultType"] = "text";
    result["values"]["text"] = text;
    return result;
}

// Has the same shape as a chat reply: the error code takes the place of the intent, and the single
// text result is in group 0 instead of 1.
OrderedJson Failure(int code, const std::string& text) {
    OrderedJson reply;
    reply["intent"]["code"] = code;
    reply["results"] = OrderedJson::array({TextResult(0, text)});
    return reply;
}

bool IsHexKey(const std::string& key) {
    if (key.size() != 32) return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Follows nested keys and returns null when a step is missing or is not an object. The pointer
// leads into root, so root must outlive it. A key that holds a JSON null still gives a non-null
// pointer, which is why callers also test the type.
const nlohmann::json* Path(const nlohmann::json& root, std::initializer_list<const char*> keys) {
    const nlohmann::json* node = &root;
    for (const char* key : keys) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

}  // namespace

TuringService::TuringService() { Reset(); }

void TuringService::Reset() {
    std::lock_guard lock(mutex_);
    anyHexKey_ = true;
    keys_.clear();
    exhaustedKeys_.clear();
    replies_.clear();
}

// Works on copies of the current settings and stores them at the very end, so an exception on the
// way changes nothing. Keys absent from the section keep their present values.
void TuringService::Configure(const nlohmann::json& config) {
    auto section = config.find("turing");
    if (section == config.end()) return;
    if (!section->is_object()) {
        throw std::invalid_argument("turing configuration refused: not an object");
    }
    // Collects into a set of its own, so out is untouched when an item is not a text.
    auto strings = [](const nlohmann::json& value, std::set<std::string>& out) {
        if (!value.is_array()) return false;
        std::set<std::string> items;
        for (const auto& item : value) {
            if (!item.is_string()) return false;
            items.insert(item.get<std::string>());
        }
        out = std::move(items);
        return true;
    };
    std::lock_guard lock(mutex_);
    std::set<std::string> keys = keys_, exhausted = exhaustedKeys_;
    std::vector<Reply> replies = replies_;
    bool anyHex = anyHexKey_;
    if (auto it = section->find("keys"); it != section->end()) {
        if (!strings(*it, keys)) {
            throw std::invalid_argument("turing.keys refused: not an array of texts");
        }
        // Giving a list ends the rule that any 32 hex characters will do, and only Reset brings it
        // back. An empty list therefore leaves no valid key at all.
        anyHex = false;
    }
    if (auto it = section->find("exhaustedKeys"); it != section->end() && !strings(*it, exhausted)) {
        throw std::invalid_argument("turing.exhaustedKeys refused: not an array of texts");
    }
    if (auto it = section->find("replies"); it != section->end()) {
        if (!it->is_array()) {
            throw std::invalid_argument("turing.replies refused: not an array");
        }
        // The given list replaces the earlier replies instead of adding to them.
        replies.clear();
        for (const auto& entry : *it) {
            if (!entry.is_object()) {
                throw std::invalid_argument("turing.replies refused: an entry is not an object");
            }
            Reply reply;
            // An entry without "contains" matches every message, because an empty text is found at
            // position 0; replies after it are never reached. A field of the wrong type makes
            // value() throw, and the copies are discarded.
            reply.contains = entry.value("contains", std::string());
            reply.intent = entry.value("intent", 10004);
            reply.text = entry.value("text", std::string());
            reply.url = entry.value("url", std::string());
            replies.push_back(std::move(reply));
        }
    }
    keys_ = std::move(keys);
    exhaustedKeys_ = std::move(exhausted);
    replies_ = std::move(replies);
    anyHexKey_ = anyHex;
}

// Returns false only for another host, leaving the request to the next service. Wrong paths and
// methods on this host are answered here.
bool TuringService::Handle(const Request& request, const ResponderPtr& responder) {
    if (request.HostName() != SimContext::kTuringHost) return false;
    if (request.Path() != "/openapi/api/v2") {
        responder->Send(TextReply("Not Found", "text/plain", 404));
    } else if (request.method != "POST") {
        responder->Send(JsonReply(Failure(4000, "请求方式错误"), 405));
    } else {
        responder->Send(JsonReply(Answer(request.body)));
    }
    return true;
}

// The order of the checks decides which code a request with several mistakes gets: format (4000),
// a missing key (4007), the user id (4100), an exhausted key (4003), and last an unknown key
// (4007).
OrderedJson TuringService::Answer(const std::string& body) const {
    const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return Failure(4000, "请求参数格式错误");
    const nlohmann::json* reqType = Path(request, {"reqType"});
    // reqType may be absent; when present it must be an integer from 0 to 2.
    if (reqType && (!reqType->is_number_integer() || reqType->get<int>() < 0 || reqType->get<int>() > 2)) {
        return Failure(4000, "请求参数格式错误");
    }
    const nlohmann::json* text = Path(request, {"perception", "inputText", "text"});
    if (!text || !text->is_string() || text->get<std::string>().empty()) {
        return Failure(4000, "请求参数格式错误");
    }
    const nlohmann::json* apiKey = Path(request, {"userInfo", "apiKey"});
    const nlohmann::json* userId = Path(request, {"userInfo", "userId"});
    if (!apiKey || !apiKey->is_string()) return Failure(4007, "apikey不合法");
    // The user id must have 1 to 32 characters, letters and digits only.
    if (!userId || !userId->is_string() || userId->get<std::string>().empty() ||
            userId->get<std::string>().size() > 32) {
        return Failure(4100, "userid获取失败");
    }
    for (char c : userId->get<std::string>()) {
        // The cast is needed because isalnum is undefined for negative char values, which bytes of
        // UTF-8 text can be.
        if (!std::isalnum(static_cast<unsigned char>(c))) return Failure(4100, "userid获取失败");
    }
    const std::string key = apiKey->get<std::string>();
    const std::string message = text->get<std::string>();
    // The checks so far use only the request itself; from here on the shared settings are read.
    std::lock_guard lock(mutex_);
    // Comes before the validity check, so an exhausted key gets 4003 even if it is not listed in
    // keys_.
    if (exhaustedKeys_.count(key)) return Failure(4003, "请求次数超限制!");
    if (!(keys_.count(key) || (anyHexKey_ && IsHexKey(key)))) return Failure(4007, "apikey不合法");

    Reply chosen;
    bool found = false;
    // The first match in the configured order wins, so narrow texts belong before wide ones.
    for (const Reply& reply : replies_) {
        if (message.find(reply.contains) != std::string::npos) {
            chosen = reply;
            found = true;
            break;
        }
    }
    // The built-in replies are also tried in order: a message with both "你好" and "天气" gets the
    // greeting, not the weather.
    if (!found) {
        if (message.find("你好") != std::string::npos) {
            chosen = {"", 10004, "你好呀", ""};
        } else if (message.find("链接") != std::string::npos || message.find("网址") != std::string::npos) {
            chosen = {"", 10018, "亲，已帮你找到", "http://m.kestrin.localhost/x"};
        } else if (message.find("天气") != std::string::npos) {
            chosen = {"", 10008, "北京今天晴，气温18到27度", ""};
        } else {
            chosen = {"", 10004, "我在呢，想聊点什么？", ""};
        }
    }
    OrderedJson reply;
    reply["intent"]["code"] = chosen.intent;
    reply["results"] = OrderedJson::array();
    // A reply with a URL has two results, the link first and the text second, both in group 1;
    // without a URL only the text is sent.
    if (!chosen.url.empty()) {
        OrderedJson link;
        link["groupType"] = 1;
        link["resultType"] = "url";
        link["values"]["url"] = chosen.url;
        reply["results"].push_back(std::move(link));
    }
    reply["results"].push_back(TextResult(1, chosen.text));
    return reply;
}

}  // namespace kestrin::sim
