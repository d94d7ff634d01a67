// synccheck (held until something is queued), webwxsync and the message queue
// filled through POST /_sim/message.
#include <regex>

#include "sim_util.h"
#include "wechat_service.h"

namespace kestrin::sim {

namespace {

// The reply is a script assignment, not JSON, so both values travel as quoted text: "0" and "2"
// give window.synccheck={retcode:"0",selector:"2"}. Here retcode 1101 goes with a refused or
// dropped session, selector 2 tells the client to call webwxsync, and selector 0 with retcode 0
// ends a quiet poll.
Response SyncCheckReply(const char* retcode, const char* selector) {
    return {200,
            {{"Content-Type", "text/javascript"}, {"Cache-Control", "no-cache"}},
            std::string("window.synccheck={retcode:\"") + retcode + "\",selector:\"" + selector + "\"}"};
}

using KeyPairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Reduces a key object to number pairs so that the text form of synccheck and the JSON form of
// webwxsync can both be compared with the session's key by ==. Order counts: the pairs 1_5, 2_7 do
// not equal 2_7, 1_5.
KeyPairs PairsOf(const OrderedJson& keyJson) {
    KeyPairs pairs;
    for (const auto& entry : keyJson["List"]) pairs.emplace_back(entry["Key"].get<std::uint64_t>(), entry["Val"].get<std::uint64_t>());
    return pairs;
}

// "1_123|2_456" as synccheck carries it; nullopt when it is not that shape.
std::optional<KeyPairs> ParseKeyText(const std::string& text) {
    static const std::regex kPair("([0-9]+)_([0-9]+)");
    KeyPairs pairs;
    std::size_t start = 0;
    // Empty text skips the loop and gives an empty list, not nullopt. For "1_123|2_456" the first
    // bar is at 5, start moves to 6, and the second part ends the loop. With a trailing bar, as in
    // "1_123|", start equals the size; the <= still lets that empty part in, and it fails the
    // match, so the whole text is refused.
    while (start <= text.size() && !text.empty()) {
        auto bar = text.find('|', start);
        std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        std::smatch match;
        if (!std::regex_match(part, match, kPair)) return std::nullopt;
        pairs.emplace_back(std::stoull(match[1]), std::stoull(match[2]));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return pairs;
}

// The SyncKey object of a webwxsync body: Count (number or digit text) equal to
// the length of List, whose Key and Val are numbers.
std::optional<KeyPairs> ParseKeyJson(const nlohmann::json& key) {
    if (!key.is_object() || !key.contains("List") || !key["List"].is_array()) return std::nullopt;
    KeyPairs pairs;
    for (const auto& entry : key["List"]) {
        // One bad entry refuses the whole key. Floating-point values and digit text are not
        // integers here, so 5.0 or "5" as Key is rejected, although Count below may be text.
        if (!entry.is_object() || !entry["Key"].is_number_integer() || !entry["Val"].is_number_integer())
            return std::nullopt;
        pairs.emplace_back(entry["Key"].get<std::uint64_t>(), entry["Val"].get<std::uint64_t>());
    }
    const auto& count = key["Count"];
    // Number and text are brought to one form before comparing: 4 and "4" both become "4". Any
    // other type leaves the text empty, which cannot equal a printed size, and "04" fails too
    // because the comparison is textual.
    std::string countText = count.is_number_integer() ? std::to_string(count.get<std::int64_t>())
                            : count.is_string()       ? count.get<std::string>()
                                                      : std::string();
    if (countText != std::to_string(pairs.size())) return std::nullopt;
    return pairs;
}

OrderedJson BaseResponse(int ret) { return {{"Ret", ret}, {"ErrMsg", ""}}; }

}  // namespace

// Ends the session's held poll, if there is one, and does nothing otherwise, so callers need not
// check first. The caller must hold mutex_. Clearing heldSync is what stops a second answer: the
// timer callback compares against it before it sends.
void WeChatService::AnswerSyncCheckLocked(Session& session, const char* retcode, const char* selector) {
    if (!session.heldSync) return;
    session.syncTimer.Cancel();
    session.heldSync->Send(SyncCheckReply(retcode, selector));
    session.heldSync.reset();
}

void WeChatService::SyncCheck(const Request& request, const ResponderPtr& responder) {
    static const std::regex kDeviceId("e[0-9]{15}");
    std::lock_guard lock(mutex_);
    Session* session = AuthenticateLocked(request, true,
                                          {{"skey", Ticket::Skey}, {"sid", Ticket::Sid}, {"uin", Ticket::Uin}},
                                          nullptr, "synccheck");
    if (session && request.HostName() != session->pushHost) session = nullptr;
    // "_" (the web page's cache buster) is not required: clients that leave it
    // out are answered by the service.
    if (session && (!std::regex_match(request.QueryValue("deviceid"), kDeviceId) || request.QueryValue("r").empty()))
        session = nullptr;
    if (!session) return responder->Send(SyncCheckReply(kickRetcode_.c_str(), "0"));

    auto keys = ParseKeyText(DecodeQueryValue(request.QueryValue("synckey")));
    bool current = keys && (*keys == PairsOf(SyncKeyJsonLocked(*session, false)) ||
                            *keys == PairsOf(SyncKeyJsonLocked(*session, true)));
    if (!queue_.empty() || modsToWake_ || !current || stuckSelector_) return responder->Send(SyncCheckReply("0", "2"));

    AnswerSyncCheckLocked(*session, "0", "0");  // a newer poll replaces the held one
    session->heldSync = responder;
    const std::string sid = session->sid;
    auto hold = std::chrono::milliseconds(static_cast<std::int64_t>(longPollSeconds_ * 1000));
    session->syncTimer = context_.GetTimers().After(hold, [this, sid, responder] {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(sid);
        if (it == sessions_.end() || it->second.heldSync != responder) return;
        it->second.heldSync.reset();
        responder->Send(SyncCheckReply("0", "0"));
    });
}

void WeChatService::Sync(const Request& request, const ResponderPtr& responder) {
    // With exceptions turned off, a malformed body becomes a discarded value that is not an
    // object. base is then null, no session is looked up, and the client gets Ret 1101 in the
    // usual reply layout.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const nlohmann::json* base = body.is_object() && body.contains("BaseRequest") ? &body["BaseRequest"] : nullptr;
    std::lock_guard lock(mutex_);
    Session* session =
            base ? AuthenticateLocked(request, true,
                                      {{"sid", Ticket::Sid}, {"skey", Ticket::Skey}, {"pass_ticket", Ticket::PassTicket}},
                                      base, "webwxsync")
                 : nullptr;
    OrderedJson messages = OrderedJson::array();
    OrderedJson modified = OrderedJson::array();
    if (session) {
        auto keys = ParseKeyJson(body["SyncKey"]);
        bool current = keys && (*keys == PairsOf(SyncKeyJsonLocked(*session, false)) ||
                                *keys == PairsOf(SyncKeyJsonLocked(*session, true)));
        // A stale or broken key gets nothing but the keys as they stand, so the
        // client catches up; a stuck selector brings nothing at all.
        if (current && !stuckSelector_) {
            // The queue belongs to the service, not to a session, so the first sync with a current
            // key takes everything in it. Messages are moved out in the order they were queued,
            // and the pending contact changes go with them.
            while (!queue_.empty()) {
                messages.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            for (auto& contact : pendingMods_) modified.push_back(std::move(contact));
            pendingMods_.clear();
            modsToWake_ = false;
            // The keys advance before the reply's SyncKey is built below. Three messages move
            // messageKey from 100 to 103; an empty sync leaves it alone.
            session->messageKey += messages.size();
            // timeKey grows by at least one per successful sync, even twice within a second: at
            // time 1000 a value of 1000 becomes 1001, while an older value of 900 jumps to 1000.
            session->timeKey = std::max<std::uint64_t>(session->timeKey + 1, context_.NowSeconds());
        }
    }
    OrderedJson reply;
    reply["BaseResponse"] = BaseResponse(session ? 0 : 1101);
    reply["AddMsgCount"] = messages.size();
    reply["AddMsgList"] = messages;
    reply["ModContactCount"] = modified.size();
    reply["ModContactList"] = modified;
    reply["DelContactCount"] = 0;
    reply["DelContactList"] = OrderedJson::array();
    reply["ModChatRoomMemberCount"] = 0;
    reply["ModChatRoomMemberList"] = OrderedJson::array();
    reply["Profile"] = {{"BitFlag", 0},           {"UserName", {{"Buff", ""}}}, {"NickName", {{"Buff", ""}}},
                        {"BindUin", 0},           {"BindEmail", {{"Buff", ""}}}, {"BindMobile", {{"Buff", ""}}},
                        {"Status", 0},            {"Sex", 0},                    {"PersonalCard", 0},
                        {"Alias", ""},            {"HeadImgUpdateFlag", 0},      {"HeadImgUrl", ""},
                        {"Signature", ""}};
    reply["ContinueFlag"] = 0;
    // A refused client gets the same fields as an accepted one, with this empty key, empty lists
    // and no SKey, so the reply has one shape in both cases.
    const OrderedJson emptyKey = {{"Count", 0}, {"List", OrderedJson::array()}};
    reply["SyncKey"] = session ? SyncKeyJsonLocked(*session, false) : emptyKey;
    reply["SKey"] = session ? session->skey : "";
    reply["SyncCheckKey"] = session ? SyncKeyJsonLocked(*session, true) : emptyKey;
    responder->Send({200, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}}, WxLayout(reply)});
}

// The message stays in the queue, and held polls merely learn that something is there; webwxsync
// delivers it. If no poll is held now, the next synccheck finds the queue filled and answers at
// once. The caller must hold mutex_.
void WeChatService::QueueRawLocked(OrderedJson message) {
    queue_.push_back(std::move(message));
    for (auto& [sid, session] : sessions_)
        if (!session.dropped) AnswerSyncCheckLocked(session, "0", "2");
}

OrderedJson WeChatService::BlankRecommendInfo() {
    return {{"UserName", ""}, {"NickName", ""}, {"QQNum", 0},     {"Province", ""}, {"City", ""},
            {"Content", ""},  {"Signature", ""}, {"Alias", ""},   {"Scene", 0},     {"VerifyFlag", 0},
            {"AttrStatus", 0}, {"Sex", 0},       {"Ticket", ""},  {"OpCode", 0}};
}

// Turns the fields into a full message object and queues it, which also wakes held polls. msgId
// must be digits that fit 64 bits, since it is sent both as text and, through stoull, as the
// number NewMsgId.
void WeChatService::QueueAddMsgLocked(const AddMsg& fields) {
    OrderedJson message;
    message["MsgId"] = fields.msgId;
    message["FromUserName"] = fields.from;
    message["ToUserName"] = fields.to;
    message["MsgType"] = fields.type;
    message["Content"] = fields.content;
    message["Status"] = 3;
    message["ImgStatus"] = fields.imgStatus;
    message["CreateTime"] = context_.NowSeconds();
    message["VoiceLength"] = 0;
    message["PlayLength"] = 0;
    message["FileName"] = fields.fileName;
    message["FileSize"] = "";
    message["MediaId"] = fields.mediaId;
    message["Url"] = fields.url;
    message["AppMsgType"] = fields.appMsgType;
    message["StatusNotifyCode"] = fields.statusNotifyCode;
    message["StatusNotifyUserName"] = fields.statusNotifyUserName;
    message["RecommendInfo"] = fields.recommend.is_null() ? BlankRecommendInfo() : fields.recommend;
    message["ForwardFlag"] = 0;
    message["AppInfo"] = {{"AppID", ""}, {"Type", 0}};
    message["HasProductId"] = 0;
    message["Ticket"] = "";
    message["ImgHeight"] = 0;
    message["ImgWidth"] = 0;
    message["SubMsgType"] = 0;
    message["NewMsgId"] = std::stoull(fields.msgId);
    message["OriContent"] = "";
    message["EncryFileName"] = "";
    QueueRawLocked(std::move(message));
}

// Builds a message from a test's JSON and queues it. On failure it returns false with *error set
// and nothing queued; on success *msgId holds the new id. The fields are read before the mutex is
// taken, the contacts after.
bool WeChatService::QueueMessage(const nlohmann::json& spec, std::string* msgId, std::string* error) {
    auto fail = [error](const std::string& text) {
        *error = text;
        return false;
    };
    if (!spec.contains("from") || !spec["from"].is_string()) return fail("\"from\" is required");
    int type = 1;
    std::string content, to, sender, url, nickName, ticket;
    int appMsgType = 5;
    try {
        // value() falls back to the default when a field is absent but throws when it has the
        // wrong type, so "type": "1" is reported as a bad message instead of being treated as 1.
        type = spec.value("type", 1);
        content = spec.value("content", "");
        to = spec.value("to", "");
        sender = spec.value("sender", "");
        url = spec.value("url", "");
        nickName = spec.value("nickName", "");
        ticket = spec.value("ticket", "");
        appMsgType = spec.value("appMsgType", 5);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("bad message: ") + e.what());
    }
    std::lock_guard lock(mutex_);
    std::string from = spec["from"].get<std::string>();
    if (from == "self") from = accountUserName_;  // the account itself, writing from the phone
    // Names starting with "@" and "filehelper" are used as given; anything else must be a known
    // contact and is replaced by its UserName. Type 37 is exempt because the asker is not a
    // contact yet.
    if (type != 37 && from.rfind("@", 0) != 0 && from != "filehelper") {
        const Contact* contact = FindContactLocked(from);
        if (!contact) return fail("no contact named " + from);
        from = contact->fields.value("UserName", "");
    }
    if (to.empty()) to = accountUserName_;
    const bool group = from.rfind("@@", 0) == 0;
    if (group && sender.empty()) {
        const Contact* contact = FindContactLocked(from);
        sender = contact ? contact->memberUserName : "@" + context_.RandomHex(32);
    }
    // Group content names its author in front of the text. The prefix is joined on after escaping,
    // so its line break tag stays literal while tags in the content do not.
    const std::string prefix = group ? sender + ":<br/>" : "";

    OrderedJson recommend = BlankRecommendInfo();
    std::string body, fileName;
    if (type == 49) {
        std::string title = content.empty() ? "拼多多商品" : content;
        std::string xml = "<msg><appmsg appid=\"\" sdkver=\"0\"><title>" + EscapeHtml(title) +
                          "</title><des></des><action>view</action><type>" + std::to_string(appMsgType) +
                          "</type><showtype>0</showtype><content></content><url>" + EscapeHtml(url) +
                          "</url><thumburl></thumburl></appmsg><fromusername>" + (group ? sender : from) +
                          "</fromusername><scene>0</scene><appinfo><version>1</version><appname></appname></appinfo>"
                          "<commenturl></commenturl></msg>";
        std::string escaped;  // the element is escaped once more; "&amp;" inside stays as it is
        for (char c : xml) escaped += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
        body = prefix + escaped;
        fileName = title;
    } else if (type == 37) {
        std::string asker = from.rfind("@", 0) == 0 ? from : "@" + context_.RandomHex(32);
        if (ticket.empty()) ticket = "v2_" + context_.RandomHex(64) + "@stranger";
        // For a friend request, a from without "@" serves as the nickname: "Li" gives the nickname
        // "Li" and a random user name. A from with "@" is kept as the user name and gets a stock
        // nickname unless one was supplied.
        if (nickName.empty()) nickName = from.rfind("@", 0) == 0 ? "新朋友" : from;
        recommend["UserName"] = asker;
        recommend["NickName"] = nickName;
        recommend["Content"] = content;
        recommend["Scene"] = 30;
        recommend["Sex"] = 1;
        recommend["Ticket"] = ticket;
        recommend["OpCode"] = 2;
        std::string xml = "<msg fromusername=\"wxid_" + context_.RandomHex(14) + "\" encryptusername=\"" + ticket +
                          "\" fromnickname=\"" + EscapeHtml(nickName) + "\" content=\"" + EscapeHtml(content) +
                          "\" fullpy=\"\" shortpy=\"\" imagestatus=\"3\" scene=\"30\" country=\"CN\" province=\"\" "
                          "city=\"\" sign=\"\" percard=\"1\" sex=\"1\" alias=\"\" weibo=\"\" albumflag=\"0\" "
                          "albumstyle=\"0\" albumbgimgid=\"\" snsflag=\"1\" ticket=\"" + ticket + "\" opcode=\"2\" />";
        body = EscapeHtml(xml);
        // webwxverifyuser later looks the request up by this ticket and checks the user name
        // against it. A repeated ticket overwrites the earlier entry.
        friendRequests_[ticket] = {asker, nickName};
        // The visible sender becomes "fmessage"; the asker's user name travels in RecommendInfo.
        from = "fmessage";
    } else {
        body = prefix + EscapeHtml(content);
    }

    *msgId = NewMsgId();
    AddMsg message;
    message.msgId = *msgId;
    message.from = from;
    message.to = to;
    message.type = type;
    message.content = body;
    message.fileName = fileName;
    if (type == 49) {
        message.url = url;
        message.appMsgType = appMsgType;
    }
    message.recommend = recommend;
    QueueAddMsgLocked(message);
    return true;
}

int WeChatService::DropSession() {
    std::lock_guard lock(mutex_);
    int live = 0;
    for (auto& [sid, session] : sessions_) {
        // Counted before the flag is set, so the result is the number of sessions this call
        // dropped; calling again without a new login returns 0. Dropped sessions stay in the map,
        // and QueueRawLocked skips them.
        live += !session.dropped;
        session.dropped = true;
        AnswerSyncCheckLocked(session, "1101", "0");
    }
    return live;
}

}  // namespace kestrin::sim
