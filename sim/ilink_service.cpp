#include "ilink_service.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "platform_text.h"
#include "png_image.h"
#include "sim_util.h"

namespace kestrin::sim {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kPrefix = "/ilink/bot/";
// The first message id handed out: above 2^53, as the real ids are, so a client
// that reads them as doubles loses digits (message_id is a uint64 on the wire).
constexpr std::uint64_t kFirstMessageId = 7340000000000000001ULL;

}  // namespace

nlohmann::ordered_json ILinkRet(int ret, const std::string& errmsg) {
    nlohmann::ordered_json body;
    body["ret"] = ret;
    body["errmsg"] = errmsg;
    return body;
}

namespace {

Json Stale() {
    Json body;
    body["ret"] = -14;
    body["errcode"] = -14;
    body["errmsg"] = "session timeout";
    return body;
}

bool IsDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 10 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// X-WECHAT-UIN: the decimal text of a uint32, base64-encoded.
bool ValidUin(const std::string& header) {
    std::string decoded;
    if (!ILinkDecodeBase64(header, &decoded) || !IsDecimal(decoded)) return false;
    return std::stoull(decoded) <= 0xffffffffULL;
}

// A context token, a typing ticket: opaque base64 of random bytes.
std::string OpaqueToken(SimContext& context, std::size_t bytes) {
    const std::string hex = context.RandomHex(bytes * 2);
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return EncodeBase64(raw);
}

double Seconds(const nlohmann::json& value, const char* key) {
    if (!value.is_number() || value.get<double>() < 0)
        throw std::invalid_argument(std::string("ilink.") + key + " refused: not a number of seconds");
    return value.get<double>();
}

}  // namespace

std::chrono::milliseconds ILinkMillis(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

std::string ILinkText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t ILinkNumber(const nlohmann::json& object, const char* key, std::int64_t fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

bool ILinkDecodeBase64(std::string_view text, std::string* bytes) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    if (text.empty() || text.size() % 4 == 1) return false;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    *bytes = std::move(out);
    return true;
}

ILinkService::ILinkService(SimContext& context) : context_(context) { Reset(); }

ILinkService::~ILinkService() {
    std::lock_guard lock(mutex_);
    for (auto& [qrcode, bind] : binds_)
        for (auto& held : bind.held) held.timer.Cancel();
    for (auto& [id, bot] : bots_) bot.poll.timer.Cancel();
}

std::vector<std::string> ILinkService::Hosts() {
    return {SimContext::kILinkHost, SimContext::kILinkRedirectHost, SimContext::kILinkCdnHost};
}

void ILinkService::Reset() {
    std::lock_guard lock(mutex_);
    for (auto& [qrcode, bind] : binds_)
        for (auto& held : bind.held) {
            held.timer.Cancel();
            held.responder->Close();
        }
    for (auto& [id, bot] : bots_) {
        bot.poll.timer.Cancel();
        if (bot.poll.responder) bot.poll.responder->Close();
    }
    settings_ = Settings();
    owner_ = "o" + RandomAlnum(27) + "@im.wechat";
    binds_.clear();
    latestQr_.clear();
    bots_.clear();
    uploads_.clear();
    sent_ = Json::array();
    refused_ = Json::array();
    typing_ = Json::array();
    nextMessageId_ = kFirstMessageId;
}

void ILinkService::Configure(const nlohmann::json& config) {
    auto section = config.find("ilink");
    if (section == config.end()) return;
    if (!section->is_object()) throw std::invalid_argument("ilink configuration refused: not an object");
    std::lock_guard lock(mutex_);
    Settings next = settings_;
    bool expire = false;
    for (const auto& [key, value] : section->items()) {
        if (key == "longPollSeconds") next.longPollSeconds = Seconds(value, "longPollSeconds");
        else if (key == "qrLifetimeSeconds") next.qrLifetimeSeconds = Seconds(value, "qrLifetimeSeconds");
        else if (key == "contextTtlSeconds") next.contextTtlSeconds = Seconds(value, "contextTtlSeconds");
        else if (key == "answerWindowSeconds") next.answerWindowSeconds = Seconds(value, "answerWindowSeconds");
        else if (key == "repliesPerMessage" || key == "verifyAttempts") {
            if (!value.is_number_integer() || value.get<int>() < 0)
                throw std::invalid_argument("ilink." + key + " refused: not a count");
            (key == "repliesPerMessage" ? next.repliesPerMessage : next.verifyAttempts) = value.get<int>();
        } else if (key == "verifyCode") {
            if (!value.is_string() || !(value.get<std::string>().empty() || IsDigits(value.get<std::string>())))
                throw std::invalid_argument("ilink.verifyCode refused: not digits");
            next.verifyCode = value.get<std::string>();
        } else if (key == "redirect" || key == "uploadFullUrl" || key == "expireTokens") {
            if (!value.is_boolean()) throw std::invalid_argument("ilink." + key + " refused: not true or false");
            if (key == "redirect") next.redirect = value.get<bool>();
            else if (key == "uploadFullUrl") next.uploadFullUrl = value.get<bool>();
            else expire = value.get<bool>();
        } else {
            throw std::invalid_argument("ilink." + key + " refused: no such setting");
        }
    }
    settings_ = next;
    if (expire)
        for (auto& [id, bot] : bots_) bot.stale = true;
}

void ILinkService::ListIssued(nlohmann::json& secrets) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, bot] : bots_)
        secrets.push_back({{"service", "ilink"}, {"kind", "bot_token"}, {"value", bot.token}});
}

bool ILinkService::Handle(const Request& request, const ResponderPtr& responder) {
    const std::string path = request.Path();
    if (path.rfind("/_sim/ilink/", 0) == 0) {
        Controls(request, responder);
        return true;
    }
    const std::string host = request.HostName();
    if (host == SimContext::kILinkCdnHost) {
        Cdn(request, responder);
        return true;
    }
    if (host == SimContext::kILinkHost || host == SimContext::kILinkRedirectHost) {
        Api(request, responder);
        return true;
    }
    return false;
}

void ILinkService::RefuseLocked(const std::string& what, const std::string& why, Json entry) {
    std::cerr << "kestrin-sim: ilink " << what << " refused: " << why << std::endl;
    if (!entry.is_object()) entry = Json::object();
    entry["what"] = what;
    entry["why"] = why;
    entry["time"] = context_.NowMillis();
    refused_.push_back(std::move(entry));
}

void ILinkService::Api(const Request& request, const ResponderPtr& responder) {
    const std::string path = request.Path();
    const bool primary = request.HostName() == SimContext::kILinkHost;
    // The bind QR code's picture (what qrcode_img_content names).
    if (primary && request.method == "GET" && path.rfind("/q/", 0) == 0) {
        const std::string content = context_.HttpsBase(SimContext::kILinkHost) + path;
        return responder->Send({200, {{"Content-Type", "image/png"}}, QrPng(content, 6)});
    }
    if (path.rfind(kPrefix, 0) != 0) return responder->Send(TextReply("Not Found", "text/plain", 404));
    const std::string name = path.substr(std::char_traits<char>::length(kPrefix));
    // Every request names the application and its version.
    std::unique_lock lock(mutex_);
    if (request.HeaderValue("iLink-App-Id").empty() || !IsDecimal(request.HeaderValue("iLink-App-ClientVersion"))) {
        RefuseLocked(name, "iLink-App-Id or iLink-App-ClientVersion (decimal 0x00MMNNPP) missing");
        return responder->Send(JsonReply(ILinkRet(-1, "bad app header")));
    }
    if (name == "get_qrcode_status") {
        if (request.method != "GET") return responder->Send(JsonReply(ILinkRet(-1, "GET only"), 405));
        return GetQrCodeStatus(request, responder);
    }
    // The redirect host takes the bind-status polls only.
    if (!primary) return responder->Send(TextReply("Not Found", "text/plain", 404));
    if (request.method != "POST") return responder->Send(JsonReply(ILinkRet(-1, "POST only"), 405));
    if (request.HeaderValue("Content-Type").rfind("application/json", 0) != 0 ||
            request.HeaderValue("AuthorizationType") != "ilink_bot_token" ||
            !ValidUin(request.HeaderValue("X-WECHAT-UIN"))) {
        RefuseLocked(name, "Content-Type application/json, AuthorizationType ilink_bot_token and X-WECHAT-UIN "
                           "(base64 of a decimal uint32) are wanted");
        return responder->Send(JsonReply(ILinkRet(-1, "bad header")));
    }
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        RefuseLocked(name, "the body is no JSON object");
        return responder->Send(JsonReply(ILinkRet(-1, "bad body")));
    }
    lock.unlock();
    if (name == "get_bot_qrcode") return GetBotQrCode(request, responder);

    lock.lock();
    static const char* const kNames[] = {"getupdates", "sendmessage", "getuploadurl", "getconfig",
                                         "sendtyping", "msg/notifystart", "msg/notifystop"};
    if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames))
        return responder->Send(TextReply("Not Found", "text/plain", 404));
    const std::string authorization = request.HeaderValue("Authorization");
    Bot* bot = nullptr;
    if (authorization.rfind("Bearer ", 0) == 0) {
        const std::string token = authorization.substr(7);
        for (auto& [id, candidate] : bots_)
            if (candidate.token == token) bot = &candidate;
    }
    if (!bot || bot->stale) {
        RefuseLocked(name, bot ? "the bot token is stale (ret -14)" : "no bot token of this server (ret -14)");
        return responder->Send(JsonReply(Stale()));
    }
    const auto baseInfo = body.find("base_info");
    if (baseInfo == body.end() || !baseInfo->is_object() || !baseInfo->contains("channel_version") ||
            !(*baseInfo)["channel_version"].is_string()) {
        RefuseLocked(name, "base_info with channel_version missing");
        return responder->Send(JsonReply(ILinkRet(-1, "base_info missing")));
    }
    if (name == "getupdates") return GetUpdates(*bot, body, responder);
    if (name == "sendmessage") return SendMessage(*bot, body, responder);
    if (name == "getuploadurl") return GetUploadUrl(*bot, body, responder);
    if (name == "getconfig") return GetConfig(*bot, body, responder);
    if (name == "sendtyping") return SendTyping(*bot, body, responder);
    bot->online = name == "msg/notifystart";
    responder->Send(JsonReply(ILinkRet(0)));
}

// --- Binding -------------------------------------------------------------

ILinkService::Bot* ILinkService::OwnersBotLocked() {
    Bot* newest = nullptr;
    for (auto& [id, bot] : bots_)
        if (bot.owner == owner_ && !bot.stale) newest = &bot;
    return newest;
}

// --- Messages ------------------------------------------------------------

std::string ILinkService::CursorFor(const Bot& bot, std::uint64_t seq) const {
    return EncodeBase64("kestrin-ilink\n" + bot.id + "\n" + std::to_string(seq));
}

bool ILinkService::ParseCursor(const Bot& bot, const std::string& cursor, std::uint64_t* seq) const {
    std::string text;
    const std::string prefix = "kestrin-ilink\n" + bot.id + "\n";
    if (!ILinkDecodeBase64(cursor, &text) || text.rfind(prefix, 0) != 0) return false;
    const std::string number = text.substr(prefix.size());
    if (!IsDigits(number) || number.size() > 18) return false;
    *seq = std::stoull(number);
    return *seq <= bot.inbox.size();
}

Json ILinkService::UpdatesLocked(Bot& bot, std::uint64_t after) const {
    Json answer;
    answer["ret"] = 0;
    answer["msgs"] = Json::array();
    std::uint64_t last = after;
    for (const auto& inbound : bot.inbox)
        if (inbound.seq > after) {
            answer["msgs"].push_back(inbound.message);
            last = inbound.seq;
        }
    answer["get_updates_buf"] = CursorFor(bot, last);
    answer["longpolling_timeout_ms"] = static_cast<std::int64_t>((settings_.longPollSeconds + 5) * 1000);
    return answer;
}

void ILinkService::GetUpdates(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder) {
    const auto buf = body.find("get_updates_buf");
    std::uint64_t after = bot.acked;
    if (buf != body.end() && !buf->is_string()) {
        RefuseLocked("getupdates", "get_updates_buf is not a text");
        return responder->Send(JsonReply(ILinkRet(-1, "bad get_updates_buf")));
    }
    if (buf != body.end() && !buf->get<std::string>().empty() && !ParseCursor(bot, buf->get<std::string>(), &after)) {
        RefuseLocked("getupdates", "get_updates_buf is no cursor this server gave this bot");
        return responder->Send(JsonReply(ILinkRet(-1, "bad get_updates_buf")));
    }
    bot.acked = std::max(bot.acked, after);
    if (!bot.inbox.empty() && bot.inbox.back().seq > after) return responder->Send(JsonReply(UpdatesLocked(bot, after)));
    // One poll per bot: a newer one ends the older with nothing.
    if (bot.poll.responder) {
        bot.poll.timer.Cancel();
        bot.poll.responder->Send(JsonReply(UpdatesLocked(bot, bot.poll.after)));
    }
    bot.poll.responder = responder;
    bot.poll.after = after;
    bot.poll.id = ++nextPollId_;
    const std::string botId = bot.id;
    const std::uint64_t id = bot.poll.id;
    bot.poll.timer = context_.GetTimers().After(ILinkMillis(settings_.longPollSeconds), [this, botId, id] {
        std::lock_guard lock(mutex_);
        auto it = bots_.find(botId);
        if (it == bots_.end() || it->second.poll.id != id || !it->second.poll.responder) return;
        Bot& held = it->second;
        held.poll.responder->Send(JsonReply(UpdatesLocked(held, held.poll.after)));
        held.poll.responder.reset();
    });
}

void ILinkService::WakeUpdatesLocked(Bot& bot) {
    if (!bot.poll.responder) return;
    bot.poll.timer.Cancel();
    bot.poll.responder->Send(JsonReply(UpdatesLocked(bot, bot.poll.after)));
    bot.poll.responder.reset();
}

std::string ILinkService::CheckItemLocked(const std::string& botId, const std::string& to, const nlohmann::json& item,
                                          Json* described) const {
    if (!item.is_object() || !item.contains("type") || !item["type"].is_number_integer()) return "an item has no type";
    const int type = item["type"].get<int>();
    (*described)["type"] = type;
    if (type == 1) {
        const auto text = item.find("text_item");
        if (text == item.end() || !text->is_object() || !text->contains("text") || !(*text)["text"].is_string() ||
                (*text)["text"].get<std::string>().empty())
            return "a text item without text_item.text";
        if (!IsValidUtf8((*text)["text"].get<std::string>())) return "text_item.text is not UTF-8";
        (*described)["text"] = (*text)["text"];
        return {};
    }
    static const std::map<int, const char*> kMedia = {{2, "image_item"}, {4, "file_item"}, {5, "video_item"}};
    auto kind = kMedia.find(type);
    if (kind == kMedia.end()) return "item type " + std::to_string(type) + " is not one a bot sends (1, 2, 4, 5)";
    const auto media = item.find(kind->second);
    if (media == item.end() || !media->is_object() || !media->contains("media") || !(*media)["media"].is_object())
        return std::string(kind->second) + ".media missing";
    return CheckMediaLocked(botId, to, type, (*media)["media"], *media, described);
}

void ILinkService::SendMessage(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder) {
    const auto msg = body.find("msg");
    Json entry;
    auto refuse = [&](int ret, const std::string& why) {
        entry["ret"] = ret;
        RefuseLocked("sendmessage", why, entry);
        responder->Send(JsonReply(ret == -2 ? Json{{"ret", -2}} : ILinkRet(ret, why)));
    };
    if (msg == body.end() || !msg->is_object()) return refuse(-1, "no msg object");
    const std::string to = ILinkText(*msg, "to_user_id");
    entry["to"] = to;
    entry["clientId"] = ILinkText(*msg, "client_id");
    if (to.empty()) return refuse(-1, "msg.to_user_id missing");
    if (ILinkNumber(*msg, "message_type", 0) != 2) return refuse(-1, "msg.message_type is not 2 (a bot's message)");
    if (entry["clientId"].get<std::string>().empty()) return refuse(-1, "msg.client_id missing");
    const auto items = msg->find("item_list");
    if (items == msg->end() || !items->is_array() || items->empty()) return refuse(-1, "msg.item_list is empty");
    entry["items"] = Json::array();
    for (const auto& item : *items) {
        Json described = Json::object();
        const std::string why = CheckItemLocked(bot.id, to, item, &described);
        entry["items"].push_back(described);
        if (!why.empty()) return refuse(-1, why);
    }
    // Delivery needs a conversation: the user has written to the bot, and each
    // message the user writes lets the bot send a few messages for a while.
    auto latest = bot.latest.find(to);
    if (latest == bot.latest.end()) return refuse(-2, "the user has not written to the bot yet");
    std::string token = ILinkText(*msg, "context_token");
    const bool explicitToken = !token.empty();
    entry["contextToken"] = explicitToken;
    if (!explicitToken) token = latest->second;
    auto context = bot.contexts.find(token);
    if (context == bot.contexts.end()) return refuse(-2, "context_token is none this bot was given");
    if (context->second.user != to) return refuse(-2, "context_token belongs to a message of another user");
    const std::int64_t age = context_.NowMillis() - context->second.time;
    entry["answers"] = context->second.messageId;
    if (age > static_cast<std::int64_t>(settings_.contextTtlSeconds * 1000))
        return refuse(-2, "the user's message is older than " +
                                  std::to_string(static_cast<long long>(settings_.contextTtlSeconds)) + " s");
    if (context->second.sends >= settings_.repliesPerMessage)
        return refuse(-2, std::to_string(settings_.repliesPerMessage) +
                                  " messages were sent already since that message of the user");
    ++context->second.sends;
    const bool answered = explicitToken && age <= static_cast<std::int64_t>(settings_.answerWindowSeconds * 1000);
    entry["answered"] = answered;
    entry["own"] = !answered;
    entry["time"] = context_.NowMillis();
    entry["state"] = ILinkNumber(*msg, "message_state", 0);
    const std::uint64_t messageId = nextMessageId_++;
    entry["messageId"] = std::to_string(messageId);
    sent_.push_back(entry);
    Json answer = ILinkRet(0);
    answer["message_id"] = messageId;
    responder->Send(JsonReply(answer));
}

void ILinkService::GetConfig(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder) {
    const std::string user = ILinkText(body, "ilink_user_id");
    if (user.empty()) {
        RefuseLocked("getconfig", "ilink_user_id missing");
        return responder->Send(JsonReply(ILinkRet(-1, "ilink_user_id missing")));
    }
    auto& ticket = bot.typingTickets[user];
    if (ticket.empty()) ticket = OpaqueToken(context_, 24);
    Json answer = ILinkRet(0);
    answer["typing_ticket"] = ticket;
    responder->Send(JsonReply(answer));
}

void ILinkService::SendTyping(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder) {
    const std::string user = ILinkText(body, "ilink_user_id");
    const std::string ticket = ILinkText(body, "typing_ticket");
    const int status = static_cast<int>(ILinkNumber(body, "status", 0));
    auto known = bot.typingTickets.find(user);
    std::string why;
    if (known == bot.typingTickets.end() || known->second != ticket)
        why = "typing_ticket is not the one getconfig gave for that user";
    else if (status != 1 && status != 2) why = "status is not 1 (typing) or 2 (stop)";
    if (!why.empty()) {
        RefuseLocked("sendtyping", why, Json{{"to", user}});
        return responder->Send(JsonReply(ILinkRet(-1, why)));
    }
    typing_.push_back(Json{{"to", user}, {"status", status}, {"time", context_.NowMillis()}});
    responder->Send(JsonReply(ILinkRet(0)));
}

// --- The owner's phone and what the bot sent ---------------------------

void ILinkService::Controls(const Request& request, const ResponderPtr& responder) {
    const std::string path = request.Path();
    nlohmann::json body = nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (body.is_null()) body = nlohmann::json::object();
    if (!body.is_object()) return responder->Send(JsonReply(Json{{"error", "body is no JSON object"}}, 400));
    auto fail = [&](int status, const std::string& why) { responder->Send(JsonReply(Json{{"error", why}}, status)); };
    std::lock_guard lock(mutex_);
    if (path == "/_sim/ilink/sent") {
        Json answer;
        Bot* bot = OwnersBotLocked();
        answer["owner"] = owner_;
        answer["bot"] = bot ? bot->id : std::string();
        answer["online"] = bot && bot->online;
        answer["sent"] = sent_;
        answer["refused"] = refused_;
        answer["typing"] = typing_;
        return responder->Send(JsonReply(answer));
    }
    if (path == "/_sim/ilink/scan" || path == "/_sim/ilink/confirm") {
        const std::string qrcode = body.contains("qrcode") ? ILinkText(body, "qrcode") : latestQr_;
        auto found = binds_.find(qrcode);
        if (found == binds_.end()) return fail(409, "no bind QR code was asked for");
        Bind& bind = found->second;
        if (ExpiredLocked(bind)) return fail(409, "the bind QR code expired");
        Json answer;
        answer["ok"] = true;
        answer["qrcode"] = qrcode;
        answer["user"] = owner_;
        if (path == "/_sim/ilink/scan") {
            if (bind.state != Bind::State::Wait) return fail(409, "the bind QR code was scanned already");
            if (bind.askPin || !settings_.verifyCode.empty()) {
                bind.state = Bind::State::NeedCode;
                bind.pin = settings_.verifyCode.empty() ? context_.RandomDigits(4) : settings_.verifyCode;
                answer["verifyCode"] = bind.pin;
            } else {
                bind.state = Bind::State::Scanned;
            }
        } else {
            if (bind.state == Bind::State::NeedCode) return fail(409, "the digits on the phone were not entered yet");
            if (bind.state != Bind::State::Scanned) return fail(409, "the bind QR code is not scanned");
            Bot* existing = nullptr;
            for (auto& [id, bot] : bots_)
                if (!bot.stale && bot.owner == owner_ &&
                        std::find(bind.localTokens.begin(), bind.localTokens.end(), bot.token) != bind.localTokens.end())
                    existing = &bot;
            if (existing) {
                bind.state = Bind::State::AlreadyBound;
                answer["bot"] = existing->id;
                answer["alreadyBound"] = true;
            } else {
                // One bot per WeChat account: binding anew retires the older bot's token.
                for (auto& [id, bot] : bots_)
                    if (bot.owner == owner_) bot.stale = true;
                Bot bot;
                bot.id = context_.RandomHex(12) + "@im.bot";
                bot.token = bot.id + ":" + context_.RandomHex(48);
                bot.owner = owner_;
                bind.state = Bind::State::Confirmed;
                bind.botId = bot.id;
                bind.token = bot.token;
                answer["bot"] = bot.id;
                answer["alreadyBound"] = false;
                bots_[bot.id] = std::move(bot);
            }
        }
        WakeBindLocked(bind);
        return responder->Send(JsonReply(answer));
    }
    if (path == "/_sim/ilink/message") {
        Bot* bot = OwnersBotLocked();
        if (!bot) return fail(409, "no bot is bound to the owner");
        const auto text = body.find("text");
        if (text == body.end() || !text->is_string() || text->get<std::string>().empty())
            return fail(400, "\"text\" wanted");
        std::string from = ILinkText(body, "from");
        if (from.empty()) from = owner_;
        else if (from.size() < 10 || from.compare(from.size() - 10, 10, "@im.wechat") != 0)
            from = "o" + StableCode(from, 27) + "@im.wechat";
        const std::int64_t now = context_.NowMillis();
        const std::uint64_t messageId = nextMessageId_++;
        const std::string token = OpaqueToken(context_, 48);
        Inbound inbound;
        inbound.seq = bot->inbox.size() + 1;
        Json item;
        item["type"] = 1;
        item["create_time_ms"] = now;
        item["update_time_ms"] = now;
        item["is_completed"] = true;
        item["msg_id"] = std::to_string(messageId);
        item["text_item"]["text"] = *text;
        Json& message = inbound.message;
        message["seq"] = inbound.seq;
        message["message_id"] = messageId;
        message["from_user_id"] = from;
        message["to_user_id"] = bot->id;
        message["client_id"] = "";
        message["create_time_ms"] = now;
        message["update_time_ms"] = now;
        message["session_id"] = "";
        message["message_type"] = 1;
        message["message_state"] = 2;
        message["item_list"] = Json::array({item});
        message["context_token"] = token;
        bot->inbox.push_back(std::move(inbound));
        bot->contexts[token] = Context{from, std::to_string(messageId), now, 0};
        bot->latest[from] = token;
        WakeUpdatesLocked(*bot);
        Json answer;
        answer["ok"] = true;
        answer["from"] = from;
        answer["messageId"] = std::to_string(messageId);
        answer["contextToken"] = token;
        return responder->Send(JsonReply(answer));
    }
    fail(404, "unknown control endpoint " + path);
}

}  // namespace kestrin::sim
